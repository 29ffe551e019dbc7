// The countdown pill. For now it only closes its window.
document.getElementById("x").addEventListener("click", () => window.dorvBridge.window.close());
