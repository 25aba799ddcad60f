/* Drive definitions through Wine's mount manager: the way a test "inserts a disk". Wine
   keeps a drive's volume label for as long as its wineserver runs, so rewriting the label
   file or swapping the dosdevices link is not seen; a drive defined anew through the mount
   manager is, with the label file of its new folder, at once. */
#include "driver.h"

#include <string.h>

/* The mount manager's request for a drive on a Unix folder, as Wine defines it. */
typedef struct UnixDrive {
  ULONG size; /* of the whole request, the strings behind it included */
  ULONG type; /* DRIVE_REMOVABLE and so on */
  ULONG fs_type;
  DWORD serial;
  ULONGLONG unix_dev;
  WCHAR letter;
  USHORT mount_point_offset; /* 0: remove the drive */
  USHORT device_offset;
  USHORT label_offset;
} UnixDrive;

enum {
  MOUNTMGR_DEVICE = 0x6d,
  DEFINE_UNIX_DRIVE_FUNCTION = 32,
  PATH_CAPACITY = 1024,
};

#define IOCTL_DEFINE_UNIX_DRIVE                                            \
  CTL_CODE(MOUNTMGR_DEVICE, DEFINE_UNIX_DRIVE_FUNCTION, METHOD_BUFFERED, \
           FILE_READ_ACCESS | FILE_WRITE_ACCESS)

int define_drive(char letter, const char* unix_folder) {
  static union {
    UnixDrive drive;
    char bytes[sizeof(UnixDrive) + PATH_CAPACITY];
  } request;
  size_t length = strlen(unix_folder);
  if (length >= PATH_CAPACITY) return 0;
  memset(&request, 0, sizeof request);
  request.drive.size = (ULONG)(sizeof(UnixDrive) + (length ? length + 1 : 0));
  request.drive.type = DRIVE_REMOVABLE;
  request.drive.letter = (WCHAR)(letter | 0x20);
  if (length) {
    request.drive.mount_point_offset = sizeof(UnixDrive);
    memcpy(request.bytes + sizeof(UnixDrive), unix_folder, length + 1);
  }
  HANDLE manager = CreateFileW(L"\\\\.\\MountPointManager", GENERIC_READ | GENERIC_WRITE,
                               FILE_SHARE_READ | FILE_SHARE_WRITE, NULL, OPEN_EXISTING, 0, NULL);
  if (manager == INVALID_HANDLE_VALUE) return 0;
  DWORD returned = 0;
  BOOL done = DeviceIoControl(manager, IOCTL_DEFINE_UNIX_DRIVE, &request, request.drive.size,
                              NULL, 0, &returned, NULL);
  CloseHandle(manager);
  return done != 0;
}
