// The seal screen. For now it names the program from its address and closes on Escape.
const query = new URLSearchParams(location.search);
if (query.get("card") === "1") document.documentElement.classList.add("card");
const app = query.get("app") ?? "";
if (app) document.getElementById("line").textContent = app;
window.addEventListener("keydown", (e) => {
  if (e.key === "Escape") window.dorvBridge.window.close();
});
