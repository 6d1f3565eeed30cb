// The updater's own settings, beside the update service's host and login in
// the machine hive key "Software\Tamix\Updater":
// - "SupportAddress": the customer support address named in the unknown-error
//   report;
// - "UpdateKey": the PEM file of the public key that package signatures are
//   checked against (default "qelup-update.pem" beside the updater; a
//   relative name is taken beside the updater);
// - "AnonymousPassword": the password of an anonymous FTP login
//   (default "AnonFt@").
#pragma once

#include <string>

struct UpdaterSettings {
  std::string supportAddress = "support@tamix.example";
  std::string updateKey;
  std::string anonymousPassword = "AnonFt@";
};

UpdaterSettings ReadUpdaterSettings();

// The folder of the running program, ending in "/".
std::string ProgramFolder();

// The installed version: the toolkit library "libqel.so" in the main
// program's folder (the "Path" of the App Paths key "Rkw.exe" when it is set,
// else the updater's own folder), its product version as "%02u.%02u.%u";
// "00.00.0000" when the library or its version record is missing.
std::string InstalledVersionText();
