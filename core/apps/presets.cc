/*
 * Builds the two preset catalogues through app_rule, which lowers every exe name by full Unicode
 * case mapping, so the presets reach matching in the same lower-case form as stored rules. Each
 * call returns a fresh vector in the order the page shows it.
 */
#include "core/apps/presets.h"

#include "core/apps/rules.h"

namespace dorv {

// Matching lets "x.exe" cover only names of the form "x.<anything>.exe", so a helper such as
// "steamwebhelper.exe" needs its own entry in the rule.
std::vector<AppRule> sealed_presets()
{
    return {
        app_rule("Steam", { "steam.exe", "steamwebhelper.exe" }),
        app_rule("Discord", { "discord.exe" }),
        app_rule("Epic Games", { "epicgameslauncher.exe" }),
        app_rule("Battle.net", { "battle.net.exe" }),
        app_rule("Riot Client", { "riotclientservices.exe", "riotclientux.exe" }),
        app_rule("League of Legends", { "leagueclient.exe", "league of legends.exe" }),
        app_rule("Minecraft", { "minecraft.exe", "minecraftlauncher.exe" }),
        app_rule("Roblox", { "robloxplayerbeta.exe" }),
        app_rule("WhatsApp", { "whatsapp.exe", "whatsapp.root.exe" }),
        app_rule("Telegram", { "telegram.exe" }),
        app_rule("Spotify", { "spotify.exe" }),
    };
}

// Entries added from here go through add_app_rule, which refuses a program already on the sealed
// list, matched by rule name or by a shared exe name.
std::vector<AppRule> work_presets()
{
    return {
        app_rule("VS Code", { "code.exe" }),
        app_rule("Cursor", { "cursor.exe" }),
        app_rule("Visual Studio", { "devenv.exe" }),
        app_rule("IntelliJ IDEA", { "idea64.exe" }),
        app_rule("PyCharm", { "pycharm64.exe" }),
        app_rule("Android Studio", { "studio64.exe" }),
        app_rule("Word", { "winword.exe" }),
        app_rule("Excel", { "excel.exe" }),
        app_rule("PowerPoint", { "powerpnt.exe" }),
        app_rule("OneNote", { "onenote.exe" }),
        app_rule("Notion", { "notion.exe" }),
        app_rule("Obsidian", { "obsidian.exe" }),
        app_rule("Figma", { "figma.exe" }),
        app_rule("Photoshop", { "photoshop.exe" }),
        app_rule("Illustrator", { "illustrator.exe" }),
        app_rule("Premiere Pro", { "adobe premiere pro.exe" }),
        app_rule("Blender", { "blender.exe" }),
        app_rule("Unity", { "unity.exe" }),
        app_rule("Terminal", { "windowsterminal.exe" }),
    };
}

}
