/*
 * Builds the AppleScript texts from shared fragments; nothing is run here. Each script defines its
 * handlers, brings the DAW to the front, presses its way through the Import menu, types the
 * staging path into the file dialog and waits for the dialogs to close. The order of fragments
 * matters: openImportMenu leaves two tell blocks open, pressFirstOf writes into them and
 * closeTells ends them. Waits are passed as text and pasted in as seconds or repeat counts.
 */
#include "daw/AafScripts.h"

#include <initializer_list>

#include "daw/TextEscape.h"

namespace ravelto::daw {
namespace {

// Helpers shared by the scripts. Reading a property of a window that is not
// there raises an error, which counts as "no dialog" and "no name".
std::string helpers(const std::string& process) {
    // The process argument is pasted in as it is, so callers pass an already quoted literal. Only
    // window 1 is looked at, and having no window at all reads as "no dialog", which waitForClose
    // takes as closed.
    return "on dialogOpen()\n"
           "\ttell application \"System Events\"\n"
           "\t\ttry\n"
           "\t\t\treturn (value of attribute \"AXSubrole\" of window 1 of process " +
           process +
           ") is \"AXDialog\"\n"
           "\t\ton error\n"
           "\t\t\treturn false\n"
           "\t\tend try\n"
           "\tend tell\n"
           "end dialogOpen\n"
           "on frontName()\n"
           "\ttell application \"System Events\"\n"
           "\t\ttry\n"
           "\t\t\treturn name of window 1 of process " +
           process +
           " as text\n"
           "\t\ton error\n"
           "\t\t\treturn \"\"\n"
           "\t\tend try\n"
           "\tend tell\n"
           "end frontName\n";
}

// Presses the first of the named items of a menu that exists.
std::string pressFirstOf(const std::string& menu, std::initializer_list<const char*> items) {
    // Every item but the last gets a try block, and the next attempt is nested in its error
    // branch. With three items, left runs 2, 1, 0: two try blocks are opened and the third press
    // stands bare in the inner error branch. If that fails too, the error leaves the script, which
    // then never returns "ok".
    std::string text;
    std::string closing;
    std::string indent = "\t\t";
    std::size_t left = items.size();
    for (const char* item : items) {
        --left;
        if (left > 0) {
            text += indent + "try\n";
            text += indent + "\tperform action \"AXPress\" of menu item \"" + item + "\" of " + menu + "\n";
            text += indent + "on error\n";
            // Put in front of the earlier text, so the innermost block is closed first.
            closing = indent + "end try\n" + closing;
            indent += "\t";
        } else {
            text += indent + "perform action \"AXPress\" of menu item \"" + item + "\" of " + menu + "\n";
        }
    }
    return text + closing;
}

std::string openImportMenu(const std::string& process, const char* topMenu, const char* wait) {
    // The menu bar is named relative to the process, so this text is valid only inside the tell
    // blocks opened below. The delays give each menu time to appear before the next press.
    const std::string bar = std::string("menu bar item \"") + topMenu + "\" of menu bar 1";
    return "tell application \"System Events\"\n"
           "\ttell process " +
           process +
           "\n"
           "\t\tperform action \"AXPress\" of " +
           bar +
           "\n"
           "\t\tdelay " +
           wait +
           "\n"
           "\t\tperform action \"AXPress\" of menu item \"Import\" of menu 1 of " +
           bar +
           "\n"
           "\t\tdelay " +
           wait + "\n";
}

std::string importSubmenu(const char* topMenu) {
    // Also relative to the process, so it too belongs between openImportMenu and closeTells.
    return std::string("menu 1 of menu item \"Import\" of menu 1 of menu bar item \"") + topMenu + "\" of menu bar 1";
}

std::string closeTells() { return "\tend tell\nend tell\n"; }

std::string waitForDialog(const char* checks, const char* settle) {
    // The check count sets the time limit: 80 checks with 0.05 s pauses allow about 4 s, plus the
    // time the checks take. The loop ends early once a dialog shows, and the settle delay follows
    // in either case.
    return std::string("repeat ") + checks +
           " times\n"
           "\tif my dialogOpen() then exit repeat\n"
           "\tdelay 0.05\n"
           "end repeat\n"
           "delay " +
           settle + "\n";
}

std::string typeStagingPath(const char* afterShortcut, const char* afterPath, const char* betweenReturns) {
    // Command-Shift-G opens the go-to-folder field; the first Return accepts the path and the
    // second confirms the file dialog. Keystrokes go to whichever application is in front, hence
    // the activate at the start of each script. The typed path must name the same file as
    // kStagingFile.
    return std::string(
               "tell application \"System Events\"\n"
               "\tkeystroke \"g\" using {command down, shift down}\n"
               "\tdelay ") +
           afterShortcut +
           "\n"
           "\tkeystroke \"" +
           kTypedStagingPath +
           "\"\n"
           "\tdelay " +
           afterPath +
           "\n"
           "\tkeystroke return\n"
           "\tdelay " +
           betweenReturns +
           "\n"
           "\tkeystroke return\n"
           "end tell\n";
}

std::string waitForClose(const char* checks) {
    // Must be the last fragment, because it returns from the script in both outcomes. A count of
    // 300 allows about 15 s.
    return std::string("repeat ") + checks +
           " times\n"
           "\tif not (my dialogOpen()) then return \"ok\"\n"
           "\tdelay 0.05\n"
           "end repeat\n"
           "return \"error:close\"\n";
}

}  // namespace

std::string cubaseImportScript(const std::string& appName) {
    // One literal serves as both application and process name. After the path is typed, this
    // script waits up to about 10 s for the options window, recognised by its title, and accepts
    // it with Return.
    const std::string name = appleScriptLiteral(appName);
    return helpers(name) + "tell application " + name +
           " to activate\n"
           "delay 0.3\n" +
           openImportMenu(name, "File", "0.15") +
           pressFirstOf(importSubmenu("File"), {"AAF\xE2\x80\xA6", "AAF", "AAF File\xE2\x80\xA6"}) + closeTells() +
           waitForDialog("80", "0.3") + typeStagingPath("0.5", "0.3", "0.5") +
           "repeat 200 times\n"
           "\tset windowName to my frontName()\n"
           "\tif windowName contains \"Import Options\" or windowName contains \"Importing\" then exit repeat\n"
           "\tdelay 0.05\n"
           "end repeat\n"
           "delay 0.3\n"
           "tell application \"System Events\" to keystroke return\n" +
           waitForClose("300");
}

std::string studioOneImportScript() {
    // The options window may not appear here: the loop answers "ok" as soon as no dialog is open.
    // The title is tested first, so that an options window not reported as a dialog is still
    // confirmed rather than taken for the end.
    const std::string name = appleScriptLiteral("Studio One");
    return helpers(name) + "tell application " + name +
           " to activate\n"
           "delay 0.3\n" +
           openImportMenu(name, "Song", "0.15") +
           pressFirstOf(importSubmenu("Song"), {"AAF File\xE2\x80\xA6", "AAF\xE2\x80\xA6"}) + closeTells() +
           waitForDialog("80", "0.3") + typeStagingPath("0.5", "0.3", "0.5") +
           "repeat 200 times\n"
           "\tif (my frontName()) contains \"Import\" then\n"
           "\t\tdelay 0.3\n"
           "\t\ttell application \"System Events\" to keystroke return\n"
           "\t\texit repeat\n"
           "\tend if\n"
           "\tif not (my dialogOpen()) then return \"ok\"\n"
           "\tdelay 0.05\n"
           "end repeat\n" +
           waitForClose("300");
}

std::string reaperImportScript() {
    // There is no options step, so the wait for closing follows the typed path directly. The
    // single menu item gets no fallback.
    const std::string name = appleScriptLiteral("REAPER");
    return helpers(name) + "tell application " + name +
           " to activate\n"
           "delay 0.2\n" +
           openImportMenu(name, "File", "0.1") + pressFirstOf(importSubmenu("File"), {"Media File\xE2\x80\xA6"}) +
           closeTells() + waitForDialog("60", "0.2") + typeStagingPath("0.4", "0.2", "0.4") + waitForClose("100");
}

}  // namespace ravelto::daw
