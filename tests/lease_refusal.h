// A preloaded library's fcntl and fcntl64, over the C library's, that play
// a host refusing leases: F_SETLEASE of a read or write lease fails with
// EINVAL (as where leases are off) on every descriptor that the library's
// own lease_refused names; every other call is the C library's.
#pragma once

// Defined by the library that links lease_refusal.cpp in (each its own,
// seen by no other library loaded beside it).
[[gnu::visibility("hidden")]] bool lease_refused(int fd);
