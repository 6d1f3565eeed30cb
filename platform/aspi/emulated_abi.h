// What the transport asks of the emulated drives' library (libqelemu.so):
// plain C entries looked up by name, so the library can be built and loaded
// on its own. One "bus" is one description file; its drives are targets 0..n-1
// of one host adapter, LUN 0.
#pragma once

#include <cstdint>

extern "C" {
// Opens (or finds already open) the drives of a description file given by
// absolute path; null when the file cannot be read.
typedef void* (*QelEmuOpenFn)(const char* descriptionPath);
typedef void (*QelEmuCloseFn)(void* bus);
typedef int (*QelEmuTargetCountFn)(void* bus);
// Peripheral device type of a target and LUN, -1 when there is none.
typedef int (*QelEmuDeviceTypeFn)(void* bus, int target, int lun);
// Runs one CDB. direction: 0 none, 1 data in, 2 data out. *transferred gets
// the bytes moved. Answers the SCSI status (0 good, 2 check condition with
// the sense data written, 8 busy), kQelEmuNoDevice when the target does not
// exist, kQelEmuNeverCompletes when the drive keeps the command unanswered.
typedef int (*QelEmuExecuteFn)(void* bus, int target, int lun, const uint8_t* cdb, int cdbLength, int direction,
                               uint8_t* data, uint32_t length, uint32_t* transferred, uint8_t* sense, int senseLength);
// Holds a drive from other users (1) or gives it back (0); 1 on success.
typedef int (*QelEmuHoldFn)(void* bus, int target, int hold);
// The device node that stands for a drive (its "Node=" line): copied with a
// terminating zero into `node` when it fits; answers its length, 0 when the
// drive names none. Optional: a library without it names no nodes.
typedef int (*QelEmuNodeFn)(void* bus, int target, char* node, int size);
}

constexpr int kQelEmuNoDevice = -1;
constexpr int kQelEmuNeverCompletes = -2;
