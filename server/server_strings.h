// The server's own string table, addressed by number as the program's texts
// are, in German, English, Japanese and Spanish (1031, 1033, 1041, 3082).
// The server carries its texts inside the program.
#pragma once

#include <string>

#include "server_string_tables.h"
#include "win32/types.h"

// Numbers of the texts this program's start-up, settings and logs use by
// name; every other number is looked up the same way.
enum ServerStringId : UINT {
  IDS_WARNING_CAPTION = 128,
  IDS_SERVER_TITLE = 129,
  IDS_DEFAULT_SERVER_NAME = 127,
  IDS_UNKNOWN_LOCATION = 130,
  IDS_SYSTEM_USER = 123,
  IDS_OPERATOR_USER = 150,
  IDS_INITIALIZATION = 144,
  IDS_SERVICE_READY = 145,
  IDS_STOPPED_SERVICE_PORT = 146,
  IDS_STOPPED_WEB_PORT = 147,
  IDS_STOPPED_MANUAL = 148,
  IDS_NO_ACCESS_TO_FOLDER = 171,
  IDS_NO_WEB_ON_WINDOWS95 = 177,
  IDS_CLASS_USER = 178,
  IDS_CLASS_SUPERUSER = 179,
  IDS_CLASS_OPERATOR = 180,
  IDS_DENY_NO = 181,
  IDS_DENY_YES = 182,
  // Texts of this system's own port and switch checks.
  IDS_BAD_STORED_PORT = 190,
  IDS_BAD_SWITCH_PORT = 191,
  IDS_WEB_ROOT_TOO_LONG = 192,
  IDS_ACCEPT_FAILED = 193,
  IDS_CONNECTION_BOUND = 194,
  IDS_FOLDER_UNUSABLE = 195,
  IDS_ALREADY_RUNNING = 196,
  IDS_REGISTRY_UNUSABLE = 197,
  IDS_PORT_UNUSABLE = 198,
  IDS_NOT_STARTED = 199,
  IDS_INITIAL_OPERATOR_PASSWORD = 200,
  IDS_NO_RUNNING_SERVER = 201,
  IDS_STOP_NOT_REACHED = 202,
  IDS_SERVER_DID_NOT_STOP = 203,
  IDS_QUEUE_FILE_DAMAGED = 204,
  IDS_QUEUE_FILE_NOT_REGULAR = 205,
  IDS_QUEUE_FILE_TOO_LARGE = 206,
  IDS_QUEUE_FILE_EMPTY = 207,
  IDS_QUEUE_FILE_NOT_QUEUE = 208,
  IDS_QUEUE_FILE_LOST_ALL = 209,
  IDS_QUEUE_FILE_LOST_JOBS = 210,
  IDS_QUEUE_FILE_LOST_FROM_LINE = 211,
  IDS_QUEUE_FILE_LOST_NOTHING = 212,
  IDS_QUEUE_FILE_KEPT = 213,
  IDS_QUEUE_FILE_NOT_KEPT = 214,
  IDS_QUEUE_FILE_DAMAGED_SHORT = 215,
  IDS_WRITER_NO_DISC = 216,
  IDS_WRITER_DISC_BACK = 217,
  IDS_WRITER_WAITING_FOR_DISC = 218,
  IDS_JOB_NOT_STORED = 219,
  IDS_UNQUEUED_FILES = 220,
  IDS_UNQUEUED_FILE = 221,
  IDS_LOGIN_FAILED = 222,
  IDS_LOGIN_USER_LOCKED = 223,
  IDS_LOGIN_HOST_LOCKED = 224,
  IDS_NO_SERVICE_MANAGER = 225,
  IDS_WEB_ROOT_EMPTY = 226,
  IDS_LOGINS_STAY_ON = 227,
  IDS_JOB_FILE_SIZE = 228,
  IDS_JOB_SESSION_NOT_CLOSED = 229,
  // Names put into the texts above: the kinds of port and the ways a login
  // comes in.
  IDS_PORT_KIND_SERVICE = 230,
  IDS_PORT_KIND_DISCOVERY = 231,
  IDS_PORT_KIND_WEB = 232,
  IDS_SERVICE_PORT_NAME = 233,
  IDS_WEB_PORT_NAME = 234,
  IDS_VIA_ACTION_PROTOCOL = 235,
  IDS_VIA_JOB_DIALOGUE = 236,
  IDS_WRITER_DISC_REFUSED = 250,
  IDS_WRITER_OTHER_DISC = 251,
  IDS_DISC_WRITTEN = 252,
  IDS_DISC_DVD_FOR_CD = 253,
  IDS_DISC_CD_FOR_DVD = 254,
  IDS_DISC_TOO_SMALL = 255,
  IDS_JOB_SOURCE_GONE = 256,
  IDS_DISCOVERY_OFF = 257,
};

// The language whose table ServerString reads (1033 until set; any
// language without a table of its own reads English).
void SetServerLanguage(LCID language);

// The text of a number in the chosen language; an empty text for a number
// the table does not hold.
const char* ServerString(UINT id);

// The text with printf-style arguments expanded (the table's texts are the
// formats).
std::string FormatServerString(UINT id, ...);

// The table of a language (English for any language without one).
ServerStringTable ServerStringsIn(LCID language);
