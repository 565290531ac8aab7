// The settings files the programs read, each written from the same input and read back by the
// program's own reader, then used as the program uses it:
//   Brevik.ini    the core module's stand-in settings (readBrevikSettings)
//   Parvel.ini    Parvel's protection settings; the key text and the fallback key protect a
//                 request (protectRequestText), with a valid key file behind the key text
//   Ostrel.dll    Fennox's server address (ConfigManager), turned into the upload address
//   userinfo.ini  Quillo's user-info file with the user's token (readUserToken)
//
// Checked on every input, besides the sanitizers: the request is still protected (the key
// file takes over from a key text that holds no usable key), the upload address is built, and
// the programs' values read as Qt reads them (a list that Qt makes of a value with commas
// joined again with ",").
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <QDir>
#include <QSettings>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "brevik/brevik_settings.h"
#include "config_manager.h"
#include "data_encrypt_proc.h"
#include "parvel_settings.h"
#include "request_envelope.h"
#include "settings/settings_text.h"
#include "support/private_world.h"
#include "support/qt_harness.h"

namespace {

void check(bool condition) {
  if (!condition) std::abort();
}

std::string gFolder;        // where the settings files lie
std::string gUserInfoPath;  // where Parvel looks for Quillo's user-info file
QByteArray gKeyFilePath;
std::int64_t gWrites = 0;

// Qt keeps parsed settings files and reuses one whose time stamp and size look unchanged;
// every input gets a time stamp of its own so that it is parsed afresh.
void writeSettings(const std::string& path, const std::uint8_t* data, std::size_t size) {
  fuzz::writeFile(path, data, size);
  const timespec stamp[2] = {{1000000 + gWrites, 0}, {1000000 + gWrites, 0}};
  ::utimensat(AT_FDCWD, path.c_str(), stamp, 0);
}

void writeKeyFile(const std::string& path) {
  EVP_PKEY* key = EVP_RSA_gen(1024);
  FILE* file = std::fopen(path.c_str(), "wb");
  check(key != nullptr && file != nullptr && PEM_write_PUBKEY(file, key) == 1);
  std::fclose(file);
  EVP_PKEY_free(key);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::enterPrivateWorld();
  fuzz::startQtApplication("Parvel");
  const QString root = QString::fromStdString(fuzz::worldRoot());
  QDir().mkpath(root + "/log");
  fuzz::redirectDebugLog(root + "/log", 256 * 1024);

  gFolder = fuzz::worldRoot() + "/settings";
  QDir().mkpath(QString::fromStdString(gFolder));
  // Parvel's data folder ends in its name; Quillo's lies beside it.
  QDir().mkpath(appDataFolder());
  const QString userInfoFolder = QString(appDataFolder()).replace("/Parvel", "/Quillo");
  QDir().mkpath(userInfoFolder);
  gUserInfoPath = (userInfoFolder + "/userinfo.ini").toStdString();
  gKeyFilePath = QByteArray::fromStdString(gFolder + "/rsa_public_key.pem");
  writeKeyFile(gKeyFilePath.toStdString());
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  ++gWrites;
  const std::string brevik = gFolder + "/Brevik.ini";
  const std::string parvel = gFolder + "/Parvel.ini";
  const std::string ostrel = gFolder + "/Ostrel.dll";
  // The same text once more, for Qt's own reading below. Qt reuses a file's parse between the
  // settings objects of one process, and only the object that parses a file sees its UTF-8 byte
  // order mark (it reads the values as UTF-8, the others as Latin-1): Qt's reading must come
  // from a file that nothing else has read, as each program's does.
  const std::string reference = gFolder + "/reference.ini";
  for (const std::string& path : {brevik, parvel, ostrel, gUserInfoPath, reference})
    writeSettings(path, data, size);

  const QString missing = QString::fromStdString(gFolder + "/missing");
  const brevik::BrevikSettings core =
      brevik::readBrevikSettings(QString::fromStdString(brevik), missing, missing);
  (void)core;

  const ParvelSettings own = readParvelSettings(QString::fromStdString(parvel));
  const QByteArray key = deriveEncryptKey(nullptr, own.fallbackKey);
  check(key.size() == 16);
  const QString protectedText =
      protectRequestText("{}", key, RsaKeySource{own.rsaPublicKeyText, gKeyFilePath});
  check(protectedText.startsWith(QLatin1String("mcontext=")));

  ServerSettings server;
  check(ConfigManager(QString::fromStdString(ostrel)).readSettings(server));
  check(fennox::uploadAddress(server).startsWith(QLatin1String("https://")));

  const QString token = readUserToken();

  const QSettings qt(QString::fromStdString(reference), QSettings::IniFormat);
  const auto qtText = [&qt](const char* key) {
    return settingsfile::textOf(qt.value(QLatin1String(key)));
  };
  check(server.ip == qtText("server/ip") && server.port == qtText("server/port") &&
        server.base == qtText("server/base") &&
        server.uploadlog == qtText("programlog/uploadlog"));
  check(token == qtText("USERINFO/token"));
  check(own.rsaPublicKeyText == qtText("crypto/rsaPublicKeyText").toUtf8());
  return 0;
}
