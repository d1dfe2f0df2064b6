// The system libraries behind the digests and the image codecs (libcrypto, libpng, TurboJPEG,
// giflib, libtiff) are opened at their first use, not linked: loading and relocating them took a
// quarter of the instructions of starting the program, which most runs never repay. The
// functions the services call keep the libraries' own names and forward to them.
#pragma once

namespace libraries {

enum Library { CRYPTO, PNG, JPEG, GIF, TIFF, kCount };

// Whether the library is open (so far: nothing opens it but a call of one of its functions).
bool loaded(Library lib);

}  // namespace libraries
