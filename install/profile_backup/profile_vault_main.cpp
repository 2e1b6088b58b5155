// ProfileVault: parks each user's TWAIN settings folders and the models'
// HWProps.ini, and copies every user's button-application key aside, before
// an older version of the package is removed by an upgrade.
//
//   ProfileVault <model>[;<model>...]
//
// With any other number of arguments only the registry copy runs. The exit
// code is always 0; failures are skipped, as the upgrade must go on.
#include <string>

#include "install/profile_backup/hwprops_parking.h"
#include "install/profile_backup/profile_places.h"
#include "install/profile_backup/twain_settings_folders.h"
#include "install/profile_backup/user_profile_keys.h"
#include "platform/base/bitness.h"

int main(int argc, char** argv) {
  platform::set_process_bitness(platform::Bitness::X86);
  try {
    if (argc == 2) {
      for (const std::string& model : profiles::SplitModelList(argv[1])) {
        profiles::RenameTwainSettingsFolders(model);
        profiles::MoveHWPropsToCommonAppData(model);
      }
    }
    profiles::CopyProfilesToUpgradeKey();
  } catch (const std::exception&) {
    // A machine that can't be read leaves nothing to park.
  }
  return 0;
}
