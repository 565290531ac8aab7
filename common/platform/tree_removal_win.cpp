#include "platform/tree_removal.h"

#include <windows.h>

#include <string>
#include <vector>

namespace platform {

namespace {

std::wstring join(const std::wstring& folder, const std::wstring& name) {
  if (!folder.empty() && folder.back() == L'\\') return folder + name;
  return folder + L'\\' + name;
}

// The entry itself, never what it points to. Without FILE_SHARE_DELETE nobody can rename or
// delete it while it is held, so a folder cannot be swapped for a link while it is walked.
HANDLE openEntry(const std::wstring& path) {
  return ::CreateFileW(path.c_str(),
                       DELETE | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES | FILE_LIST_DIRECTORY,
                       FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                       FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
}

// The path the system gives for an open handle, in "\\?\C:\..." form; empty on failure.
std::wstring finalPath(HANDLE handle) {
  std::wstring path(MAX_PATH, L'\0');
  for (int attempt = 0; attempt < 2; ++attempt) {
    const DWORD length = ::GetFinalPathNameByHandleW(handle, &path[0], DWORD(path.size()),
                                                     FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (length == 0) return std::wstring();
    if (length < path.size()) {
      path.resize(length);
      return path;
    }
    path.assign(length, L'\0');  // the size needed, terminator included
  }
  return std::wstring();
}

bool samePath(const std::wstring& a, const std::wstring& b) {
  return ::CompareStringOrdinal(a.c_str(), int(a.size()), b.c_str(), int(b.size()), TRUE) ==
         CSTR_EQUAL;
}

// Marks the open entry for deletion; it goes when the handle is closed. A read-only entry is
// made writable first, as the system refuses to delete it otherwise.
bool deleteThroughHandle(HANDLE handle, DWORD attributes) {
  FILE_DISPOSITION_INFO disposition = {TRUE};
  if (::SetFileInformationByHandle(handle, FileDispositionInfo, &disposition, sizeof disposition))
    return true;
  if (!(attributes & FILE_ATTRIBUTE_READONLY)) return false;
  FILE_BASIC_INFO basic = {};  // zero times: left as they are
  basic.FileAttributes = attributes & ~(FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_DIRECTORY |
                                        FILE_ATTRIBUTE_REPARSE_POINT);
  if (basic.FileAttributes == 0) basic.FileAttributes = FILE_ATTRIBUTE_NORMAL;
  return ::SetFileInformationByHandle(handle, FileBasicInfo, &basic, sizeof basic) &&
         ::SetFileInformationByHandle(handle, FileDispositionInfo, &disposition,
                                      sizeof disposition);
}

bool removeEntry(const std::wstring& folder, const std::wstring& name);

// Lists the folder through its own handle: a search by path would open the folder anew, and
// might meet another one.
void emptyFolder(HANDLE handle, const std::wstring& folder) {
  // The names are gathered first: deleting while the listing runs may skip entries.
  std::vector<std::wstring> names;
  std::vector<unsigned char> buffer(64 * 1024);
  FILE_INFO_BY_HANDLE_CLASS listing = FileIdBothDirectoryRestartInfo;
  while (::GetFileInformationByHandleEx(handle, listing, buffer.data(), DWORD(buffer.size()))) {
    listing = FileIdBothDirectoryInfo;
    for (size_t offset = 0;;) {
      const auto* entry = reinterpret_cast<const FILE_ID_BOTH_DIR_INFO*>(buffer.data() + offset);
      const std::wstring name(entry->FileName, entry->FileNameLength / sizeof(wchar_t));
      if (name != L"." && name != L"..") names.push_back(name);
      if (entry->NextEntryOffset == 0) break;
      offset += entry->NextEntryOffset;
    }
  }
  for (const std::wstring& name : names) removeEntry(folder, name);
}

// `folder` is a final path: the entry's own path must come back for its handle.
bool removeEntry(const std::wstring& folder, const std::wstring& name) {
  const std::wstring path = join(folder, name);
  const HANDLE handle = openEntry(path);
  if (handle == INVALID_HANDLE_VALUE) return false;
  bool deleted = false;
  BY_HANDLE_FILE_INFORMATION info;
  // A handle to another place means that the open went through a link after all; deleting
  // through it would delete the link's target.
  if (::GetFileInformationByHandle(handle, &info) && samePath(finalPath(handle), path)) {
    const DWORD attributes = info.dwFileAttributes;
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) && !(attributes & FILE_ATTRIBUTE_REPARSE_POINT))
      emptyFolder(handle, path);
    deleted = deleteThroughHandle(handle, attributes);
  }
  ::CloseHandle(handle);
  return deleted;
}

}  // namespace

bool removeTree(const std::u16string& path) {
  std::wstring target(path.begin(), path.end());
  for (wchar_t& c : target) {
    if (c == L'/') c = L'\\';
  }
  while (target.size() > 1 && target.back() == L'\\') target.pop_back();
  if (target.empty()) return false;
  const DWORD fullLength = ::GetFullPathNameW(target.c_str(), 0, nullptr, nullptr);
  if (fullLength == 0) return false;
  std::wstring full(fullLength, L'\0');
  full.resize(::GetFullPathNameW(target.c_str(), fullLength, &full[0], nullptr));
  const size_t cut = full.find_last_of(L'\\');
  if (cut == std::wstring::npos || cut + 1 >= full.size()) return false;  // a drive's root

  // The folder that holds the entry is taken as the system names it, following links: it is
  // not ours to judge, and the entry's own path is compared with what its handle gives.
  const HANDLE parent = ::CreateFileW(full.substr(0, cut + 1).c_str(), FILE_READ_ATTRIBUTES,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (parent == INVALID_HANDLE_VALUE) return false;
  const std::wstring folder = finalPath(parent);
  ::CloseHandle(parent);
  if (folder.empty()) return false;

  const std::wstring entry = join(folder, full.substr(cut + 1));
  removeEntry(folder, full.substr(cut + 1));
  if (::GetFileAttributesW(entry.c_str()) != INVALID_FILE_ATTRIBUTES) return false;
  const DWORD error = ::GetLastError();
  return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
}

}  // namespace platform
