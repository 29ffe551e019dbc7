/*
 * Builds the start-up context: it points at the page table and takes /eye.png, when present and
 * decodable, as the default window icon.
 */
#include "app/desktop/app_context.h"

#include "app/assets/asset_table.h"

namespace dorv::app {

AppContext build_app_context(AssetTable const& pages)
{
    AppContext context;
    context.pages = &pages;
    if (auto eye = lookup_asset(pages, "/eye.png"))
        context.default_window_icon = decode_png(*eye);
    return context;
}

}
