/*
 * Turns each message a page posts into a call on the app's commands; window steps and URL openings
 * go back to the shell that delivered that message, through a host made for that message alone.
 */
#include "app/desktop/page_commands.h"

#include "app/pages/bridge.h"

namespace dorv::app {

namespace {

// The shell as the bridge's handling sees it, for one message.
class ShellHost final : public BridgeHost {
public:
    explicit ShellHost(Shell& shell)
        : m_shell(shell)
    {
    }
    void window_op(std::string const& label, WindowOp op) override { m_shell.window_op(label, op); }
    void open_url(std::string const& url, BridgeAnswer answer) override { m_shell.open_url(url, std::move(answer)); }

private:
    Shell& m_shell;
};

}

Shell::PageBridge page_commands_bridge(Commands& commands)
{
    return { bridge_script(),
        [&commands](Shell& shell, BridgeCaller const& caller, std::string_view message, BridgeAnswer answer) {
            // The host borrows the shell only for this call and ends with it.
            ShellHost host(shell);
            handle_bridge_message(caller, message, commands, host, std::move(answer));
        } };
}

}
