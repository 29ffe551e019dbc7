#pragma once

// The app's side of the page bridge: what the pages post goes to the app's commands, and a
// page's own window and the opener go back to the shell that delivered the message.

#include "app/desktop/shell.h"
#include "app/pages/commands.h"

namespace dorv::app {

// The bridge script with a handler that answers each message through `commands`, which must
// outlive every shell that is given it.
Shell::PageBridge page_commands_bridge(Commands& commands);

}
