// The test ASIO driver's name and class id. `regsvr32` registers it (DllRegisterServer):
// HKCR\CLSID\{id}\InprocServer32 = the DLL, ThreadingModel Apartment, and
// HKLM\SOFTWARE\ASIO\<name> with the CLSID and a Description.
#pragma once

#define TESSEL_TEST_ASIO_NAME "Tessel Test ASIO"
#define TESSEL_TEST_ASIO_CLSID_TEXT "{5E55E1A0-7E55-4E1A-A510-7E55E1A5D0A1}"
#define TESSEL_TEST_ASIO_CLSID_INIT {0x5E55E1A0, 0x7E55, 0x4E1A, {0xA5, 0x10, 0x7E, 0x55, 0xE1, 0xA5, 0xD0, 0xA1}}
