/*
 * Finds the app's data folder inside the user's roaming application data folder.
 */
#include "app/system/app_folder.h"

#include "app/pages/app_config.h"
#include "platform/environment.h"

#include <windows.h>

#include <knownfolders.h>
#include <shlobj.h>

namespace dorv::app {

std::optional<std::filesystem::path> app_data_folder()
{
    // Without KF_FLAG_DONT_VERIFY a roaming folder that isn't there is no answer.
    PWSTR roaming = nullptr;
    HRESULT const result = SHGetKnownFolderPath(FOLDERID_RoamingAppData, 0, nullptr, &roaming);
    std::optional<std::filesystem::path> folder;
    // A failed call or an empty path leaves the answer empty.
    if (result == S_OK && roaming != nullptr && roaming[0] != L'\0')
        folder = std::filesystem::path(roaming) / platform::path_from_utf8(k_app_identifier);
    // The returned string is freed in every case, failure included, as the shell call requires.
    CoTaskMemFree(roaming);
    return folder;
}

}
