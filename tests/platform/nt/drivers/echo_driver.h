// A small driver for the loader tests: one device per service, "\Device\<service>" with the
// link "\??\<service>", that counts the requests it sees and echoes control buffers.
#pragma once
#include <nt/io.h>

struct EchoCounters {
  LONG Creates;
  LONG Cleanups;
  LONG Closes;
  LONG Controls;
  LONG Shutdowns;
};

// Copies the input to the output, as many bytes as both hold.
#define IOCTL_ECHO_BUFFERED CTL_CODE(FILE_DEVICE_UNKNOWN, 0x800, METHOD_BUFFERED, FILE_ANY_ACCESS)
#define IOCTL_ECHO_NEITHER CTL_CODE(FILE_DEVICE_UNKNOWN, 0x801, METHOD_NEITHER, FILE_ANY_ACCESS)

// A registry path that ends in this makes DriverEntry fail after it has made its device.
#define ECHO_FAIL_SUFFIX u"\\Fail"
