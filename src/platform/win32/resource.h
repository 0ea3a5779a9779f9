// Resource identifiers of quillamar.exe, shared by the resource script and the code.
#pragma once

#define IDI_QUILLAMAR 1
