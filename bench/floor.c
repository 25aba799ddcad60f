/* The floor of an extraction under Wine: makes the tree a manifest lists with the calls an
 * extractor cannot do without (CreateDirectoryW, CreateFileW, WriteFile in 64 KiB blocks,
 * SetFileTime, CloseHandle) and nothing else: no archive, no decoding, no CRC, no window.
 * The files hold zeros of the listed sizes.
 *
 * Usage: floor.exe MANIFEST FOLDER. MANIFEST (UTF-8, one entry a line, in archive order):
 *   D relative/folder
 *   F size dos_date dos_time relative/file
 * Exit code 0 when every entry was made, 1 otherwise. */
#include <stdio.h>
#include <string.h>
#include <windows.h>

enum { BLOCK = 65536, PATH_UNITS = 1024, LINE_BYTES = 2048 };

static char zeros[BLOCK];

static int wide_path(const wchar_t* folder, const char* relative, wchar_t* out) {
  int n = (int)wcslen(folder);
  wcscpy(out, folder);
  out[n++] = L'\\';
  if (!MultiByteToWideChar(CP_UTF8, 0, relative, -1, out + n, PATH_UNITS - n)) return 0;
  for (wchar_t* p = out + n; *p; ++p)
    if (*p == L'/') *p = L'\\';
  return 1;
}

static int make_file(const wchar_t* path, unsigned long long size, WORD date, WORD time) {
  HANDLE file = CreateFileW(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                            NULL, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
  if (file == INVALID_HANDLE_VALUE) return 0;
  int ok = 1;
  while (ok && size) {
    DWORD part = size < BLOCK ? (DWORD)size : BLOCK, written = 0;
    ok = WriteFile(file, zeros, part, &written, NULL) && written == part;
    size -= part;
  }
  FILETIME local, utc;
  if (ok && DosDateTimeToFileTime(date, time, &local) && LocalFileTimeToFileTime(&local, &utc))
    ok = SetFileTime(file, &utc, &utc, &utc);
  return CloseHandle(file) && ok;
}

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  static wchar_t folder[PATH_UNITS], path[PATH_UNITS];
  MultiByteToWideChar(CP_ACP, 0, argv[2], -1, folder, PATH_UNITS);
  CreateDirectoryW(folder, NULL);
  FILE* manifest = fopen(argv[1], "rb");
  if (!manifest) return 1;
  char line[LINE_BYTES];
  int failed = 0;
  while (fgets(line, sizeof line, manifest)) {
    line[strcspn(line, "\r\n")] = '\0';
    unsigned long long size;
    unsigned date, time;
    int at = 0;
    if (line[0] == 'D' && wide_path(folder, line + 2, path)) {
      if (!CreateDirectoryW(path, NULL) && GetLastError() != ERROR_ALREADY_EXISTS) failed = 1;
    } else if (line[0] == 'F' && sscanf(line + 2, "%llu %u %u %n", &size, &date, &time, &at) == 3 &&
               wide_path(folder, line + 2 + at, path)) {
      if (!make_file(path, size, (WORD)date, (WORD)time)) failed = 1;
    } else if (line[0]) {
      failed = 1;
    }
  }
  fclose(manifest);
  return failed;
}
