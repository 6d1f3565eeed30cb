// The console's settings in the registry: its own values under the current
// user's key "Software\Tamix\NetworkConsole" and the five start-up values of
// the local server under the machine key "Software\Tamix\MasteringServer".
// Keys are opened with full access and made when missing; a number that is
// missing is written back with its default.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

enum class ConsoleKey { Machine = 0, User = 1 };

// A text value (empty when missing) or a binary value (byte for byte;
// "WindowPos" arrives as 200 zero bytes when missing, others as one zero
// byte). False when the key can be neither opened nor made: the destination
// then stays as it was.
bool ReadRegistryValue(ConsoleKey key, const char* name, std::string& destination, bool text);
// The 32-bit value; a missing one is written with its default and returned;
// -1 when the key can be neither opened nor made.
int64_t ReadRegistryNumber(ConsoleKey key, const char* name);
bool WriteRegistryNumber(ConsoleKey key, const char* name, uint32_t value);
// Writes a text value; a binary one when `binary` is set.
bool WriteRegistryValue(ConsoleKey key, const char* name, const std::string& value, bool binary);
// The default of a number value (0 for names without one).
uint32_t RegistryNumberDefault(const char* name);
