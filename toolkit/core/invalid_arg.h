// The one place where the toolkit's sub-channel code raises the framework's
// invalid-argument error (a position or list access outside its range).
#pragma once

[[noreturn]] void CdxRaiseInvalidArgument();
