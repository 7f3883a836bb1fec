#pragma once
// Exports of the Sysprobe library (libSysprobe.so).

extern "C" {

// A short display text naming the running operating system, or an empty text
// when it cannot tell. The text belongs to the library and stays valid until
// the calling thread calls again.
const char* GetOSName();
// The library's fallback text: empty.
const char* GetOSName_Old();
// Returns no text (a null pointer).
const char* GetOSNameOriganal();
}
