/*
 * Checks names and addresses against the fixed tables of app_config.h: window operation names,
 * bridge window labels and opener URL prefixes, each by exact byte comparison.
 */
#include "app/pages/app_config.h"

namespace dorv::app {

bool parse_window_op(std::string_view name, WindowOp& out)
{
    if (name == "minimize")
        out = WindowOp::Minimize;
    else if (name == "close")
        out = WindowOp::Close;
    else if (name == "startDragging")
        out = WindowOp::StartDragging;
    else if (name == "toggleMaximize")
        out = WindowOp::ToggleMaximize;
    else
        return false;
    return true;
}

bool is_bridge_window(std::string_view label)
{
    for (auto allowed : k_bridge_windows) {
        if (label == allowed)
            return true;
    }
    return false;
}

bool url_in_opener_scope(std::string_view url)
{
    for (auto prefix : k_opener_scope) {
        if (url.starts_with(prefix))
            return true;
    }
    return false;
}

}
