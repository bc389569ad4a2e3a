#pragma once
// Memory for pixel stores. A store of a screen's size is touched page by page
// the first time a screen is painted into it; on ordinary 4 KiB pages that
// costs a page fault every 1024 pixels, which dominates the first paint of a
// full-screen window. Stores of 2 MiB and more therefore live in mappings of
// their own that the kernel may back with huge pages (a few faults for a whole
// screen); smaller ones come from malloc. Any thread may allocate and free.

#include <chrono>
#include <cstddef>
#include <cstdint>

typedef struct _cairo_surface cairo_surface_t;

namespace solvan::gfx {

// bytes of pixel memory, zero-filled when zero is set; nullptr without memory.
// Free it with FreePixelMemory and the same byte count.
void* AllocatePixelMemory(size_t bytes, bool zero);
void FreePixelMemory(void* pixels, size_t bytes);

// Maps count stores of bytes each now and makes their memory present on a
// thread of its own, ahead of their first use: the first paint of a full-screen
// window then does not wait for the kernel to clear fresh pages. Allocations
// of the same mapped size take them (a store not yet made present is taken as
// it is); those not taken within keep go back to the system. A later call adds
// to the stores still held.
void ReservePixelMemory(size_t bytes, int count, std::chrono::milliseconds keep = std::chrono::seconds(10));
// The reserved stores not taken yet, for tests.
int ReservedPixelStores();

// A cleared ARGB32 image surface (at least 1x1) whose pixels come from
// AllocatePixelMemory; destroying the surface frees them. A surface in the error
// state without memory.
cairo_surface_t* CreatePixelSurface(int width, int height);

}  // namespace solvan::gfx
