// The shared library is assembled from the subsystem libraries; the exported C functions live in
// src/capi. This translation unit keeps the target valid while it has no other sources of its own.
