// The request envelope that every push query carries, and the signed-in user's token that
// travels beside it.
//
// Threads: main thread (the services of the core module are looked up through GlobalContext,
// which has no lock). Nothing here keeps state: every call reads its sources afresh, so a
// sign-in, a sign-out or a change of device data shows at the next call. No function logs.
#pragma once

#include <QChar>
#include <QString>

// The envelope as indented JSON text (Qt's indented writer: "{", one member per line indented
// by four blanks in the order appChannel, equip, equipMeid, equipVersion, macCode, model,
// reqTime, src, version, then "}" and a line break). "equipMeid", "equipVersion" and "model"
// come from the hardware service (UTF-8; asked getModel, getEquipMeid, getEquipVersion once
// each), "version" from the context's "version" property (local 8-bit), "reqTime" is the
// clock in milliseconds since the epoch, "macCode" is always "". A null service text gives "".
// Returns an empty string when there is no context or no hardware service.
QString buildRequestJson();

// The "token" of group "USERINFO" in Quillo's "userinfo.ini": the file sits at
// appDataFolder() + "/userinfo.ini" with every "/Parvel/" replaced by "/Quillo/" (matching
// case). Empty when the file, the group or the key is missing. Creates the program's data
// folder as appDataFolder() does.
QString readUserToken();

// The program's per-user writable data folder (QStandardPaths::AppLocalDataLocation, which is
// the same location as the older DataLocation): on Windows the local application-data folder
// + "/Parvel", on Linux $XDG_DATA_HOME/Parvel, named after the executable because the program
// sets no organisation or application name. Creates it, with missing parents, when nothing
// exists there; a failure to create it is not detected and the path is returned all the same.
QString appDataFolder();

// Creates the folder `path` and every missing folder above it, walking up at `separator` to
// the deepest ancestor that exists and creating the rest on the way back down. Returns `path`
// unchanged; whether a creation worked is not examined. Something (a folder or a file)
// already at `path` is left untouched. A trailing separator creates the folders up to it.
// When no separator is left to split at, the walk ends there: an empty path creates nothing,
// and a missing name without a separator is created as one folder in the current directory,
// so that a relative path is made like an absolute one.
QString makePathRecursively(const QString& path, QChar separator);
