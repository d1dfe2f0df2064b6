/*
 * Provides libcrypto, libpng, TurboJPEG, giflib and libtiff functions under their own C names, so
 * the rest of the program calls them as usual while each library is only opened with dlopen when
 * one of its functions is first called. One Handle per library records the single dlopen attempt,
 * whether it succeeded or failed. Each forwarder resolves its symbol once and keeps the pointer in
 * a function-local static. Ordinary functions go through entry, which raises a script error when
 * the library or symbol is missing. Release functions go through release_entry, which answers null
 * instead, and the macro then turns that into a do-nothing call.
 */
#include "services/libraries.h"

#include <dlfcn.h>
#include <gif_lib.h>
#include <openssl/evp.h>
#include <png.h>
#include <tiffio.h>
#include <turbojpeg.h>

#include <cstdarg>

#include "datatypes/string.h"
#include "runtime/fire.h"

namespace libraries {

namespace {

// Sonames of the libraries the build found (see CMakeLists.txt).
const char* const kNames[kCount] = {KEL_SONAME_CRYPTO, KEL_SONAME_PNG, KEL_SONAME_JPEG, KEL_SONAME_GIF,
                                    KEL_SONAME_TIFF};

// Per-library open state, indexed by Library; the array has static storage, so every entry starts
// untried with a null handle.
struct Handle {
    // Set before the dlopen attempt and never cleared, so a library that fails to open is not
    // retried on later calls and stays unavailable for the rest of the run.
    bool tried = false;
    // The dlopen handle, or null while untried or after a failed open; loaded reads only this
    // field.
    void* lib = nullptr;
};
Handle handles[kCount];

// Runs dlopen at most once per library and answers the cached handle, null included, on every
// later call. RTLD_NOW resolves the library's own undefined symbols at open time, so an
// unresolvable dependency makes the open fail here rather than in a later call. RTLD_LOCAL keeps
// its symbols out of the global namespace.
void* open(Library lib) {
    Handle& h = handles[lib];
    if (!h.tried) {
        h.tried = true;
        // kNames holds build-time sonames; a dlopen failure only leaves lib null, and reporting it
        // is left to entry.
        h.lib = dlopen(kNames[lib], RTLD_NOW | RTLD_LOCAL);
    }
    return h.lib;
}

// The library's function of that name; a library that cannot be opened is the script's error.
void* entry(Library lib, const char* name) {
    // dlsym on a library handle searches that library and its dependencies, so it finds the real
    // function rather than this program's forwarder of the same name.
    void* h = open(lib);
    void* fn = h ? dlsym(h, name) : nullptr;
    // A library that cannot be opened and a library that lacks the symbol both reach the same
    // error, which names the soname.
    if (!fn) {
        // The soname is loaded into a script string cell to be the error's argument.
        Cell s;
        string::load_at(&s, kNames[lib]);
        fire(err::access::cannot_open, &s);
    }
    return fn;
}

// For functions that release what an earlier call made: without the library nothing was made,
// and they run in destructors, where no error may be raised.
void* release_entry(Library lib, const char* name) {
    // Opens the library if no call has tried it yet, just as entry does, but a missing library or
    // symbol answers null and never raises.
    void* h = open(lib);
    return h ? dlsym(h, name) : nullptr;
}

}  // namespace

// Never opens anything: it answers false until some forwarded function of that library has run and
// succeeded in opening it, even when the library is installed.
bool loaded(Library lib) { return handles[lib].lib != nullptr; }

}  // namespace libraries

// Each forwarder looks its function up at its first call.
#define KEL_FORWARD(lib, ret, name, params, args)                                                          \
    ret name params {                                                                                     \
        static auto* real = reinterpret_cast<decltype(&name)>(libraries::entry(libraries::lib, #name)); \
        return real args;                                                                                 \
    }
// Like KEL_FORWARD but, when release_entry finds nothing, answers a value-initialized ret instead
// of calling. For example, tjDestroy then answers 0, and a void function such as png_image_free
// simply returns. The static pointer is looked up only once, so a null result is also kept for the
// rest of the run.
#define KEL_RELEASE(lib, ret, name, params, args)                                                                \
    ret name params {                                                                                           \
        static auto* real = reinterpret_cast<decltype(&name)>(libraries::release_entry(libraries::lib, #name)); \
        if (real) return real args;                                                                             \
        return ret();                                                                                           \
    }

extern "C" {

// ---- libcrypto ----
KEL_FORWARD(CRYPTO, const EVP_MD*, EVP_md5, (void), ())
KEL_FORWARD(CRYPTO, const EVP_MD*, EVP_sha1, (void), ())
KEL_FORWARD(CRYPTO, const EVP_MD*, EVP_sha256, (void), ())
KEL_FORWARD(CRYPTO, const EVP_MD*, EVP_sha384, (void), ())
KEL_FORWARD(CRYPTO, const EVP_MD*, EVP_sha512, (void), ())
KEL_FORWARD(CRYPTO, EVP_MD_CTX*, EVP_MD_CTX_new, (void), ())
KEL_RELEASE(CRYPTO, void, EVP_MD_CTX_free, (EVP_MD_CTX * ctx), (ctx))
KEL_FORWARD(CRYPTO, int, EVP_DigestInit_ex, (EVP_MD_CTX * ctx, const EVP_MD* type, ENGINE* impl), (ctx, type, impl))
KEL_FORWARD(CRYPTO, int, EVP_DigestUpdate, (EVP_MD_CTX * ctx, const void* d, size_t cnt), (ctx, d, cnt))
KEL_FORWARD(CRYPTO, int, EVP_DigestFinal_ex, (EVP_MD_CTX * ctx, unsigned char* md, unsigned int* s), (ctx, md, s))

// ---- libpng ----
KEL_FORWARD(PNG, int, png_image_begin_read_from_memory, (png_imagep image, png_const_voidp memory, size_t size),
            (image, memory, size))
KEL_FORWARD(PNG, int, png_image_finish_read,
            (png_imagep image, png_const_colorp background, void* buffer, png_int_32 row_stride, void* colormap),
            (image, background, buffer, row_stride, colormap))
KEL_RELEASE(PNG, void, png_image_free, (png_imagep image), (image))
KEL_FORWARD(PNG, png_structp, png_create_read_struct,
            (png_const_charp user_png_ver, png_voidp error_ptr, png_error_ptr error_fn, png_error_ptr warn_fn),
            (user_png_ver, error_ptr, error_fn, warn_fn))
KEL_FORWARD(PNG, png_infop, png_create_info_struct, (png_const_structrp png_ptr), (png_ptr))
KEL_RELEASE(PNG, void, png_destroy_read_struct,
            (png_structpp png_ptr_ptr, png_infopp info_ptr_ptr, png_infopp end_info_ptr_ptr),
            (png_ptr_ptr, info_ptr_ptr, end_info_ptr_ptr))
KEL_FORWARD(PNG, png_voidp, png_get_error_ptr, (png_const_structrp png_ptr), (png_ptr))
KEL_FORWARD(PNG, png_voidp, png_get_io_ptr, (png_const_structrp png_ptr), (png_ptr))
KEL_FORWARD(PNG, void, png_set_read_fn, (png_structrp png_ptr, png_voidp io_ptr, png_rw_ptr read_data_fn),
            (png_ptr, io_ptr, read_data_fn))
KEL_FORWARD(PNG, void, png_read_info, (png_structrp png_ptr, png_inforp info_ptr), (png_ptr, info_ptr))
KEL_FORWARD(PNG, png_uint_32, png_get_image_width, (png_const_structrp png_ptr, png_const_inforp info_ptr),
            (png_ptr, info_ptr))
KEL_FORWARD(PNG, png_uint_32, png_get_image_height, (png_const_structrp png_ptr, png_const_inforp info_ptr),
            (png_ptr, info_ptr))
KEL_FORWARD(PNG, size_t, png_get_rowbytes, (png_const_structrp png_ptr, png_const_inforp info_ptr),
            (png_ptr, info_ptr))
KEL_FORWARD(PNG, void, png_set_scale_16, (png_structrp png_ptr), (png_ptr))
KEL_FORWARD(PNG, void, png_set_expand, (png_structrp png_ptr), (png_ptr))
KEL_FORWARD(PNG, void, png_set_gray_to_rgb, (png_structrp png_ptr), (png_ptr))
KEL_FORWARD(PNG, void, png_set_filler, (png_structrp png_ptr, png_uint_32 filler, int flags),
            (png_ptr, filler, flags))
KEL_FORWARD(PNG, void, png_set_bgr, (png_structrp png_ptr), (png_ptr))
KEL_FORWARD(PNG, int, png_set_interlace_handling, (png_structrp png_ptr), (png_ptr))
KEL_FORWARD(PNG, void, png_read_update_info, (png_structrp png_ptr, png_inforp info_ptr), (png_ptr, info_ptr))
KEL_FORWARD(PNG, void, png_read_image, (png_structrp png_ptr, png_bytepp image), (png_ptr, image))
KEL_FORWARD(PNG, int, png_image_write_to_memory,
            (png_imagep image, void* memory, png_alloc_size_t* PNG_RESTRICT memory_bytes, int convert_to_8_bit,
             const void* buffer, png_int_32 row_stride, const void* colormap),
            (image, memory, memory_bytes, convert_to_8_bit, buffer, row_stride, colormap))

// ---- TurboJPEG ----
KEL_FORWARD(JPEG, tjhandle, tjInitCompress, (void), ())
KEL_FORWARD(JPEG, tjhandle, tjInitDecompress, (void), ())
KEL_RELEASE(JPEG, int, tjDestroy, (tjhandle handle), (handle))
KEL_RELEASE(JPEG, void, tjFree, (unsigned char* buffer), (buffer))
KEL_FORWARD(JPEG, int, tjCompress2,
            (tjhandle handle, const unsigned char* srcBuf, int width, int pitch, int height, int pixelFormat,
             unsigned char** jpegBuf, unsigned long* jpegSize, int jpegSubsamp, int jpegQual, int flags),
            (handle, srcBuf, width, pitch, height, pixelFormat, jpegBuf, jpegSize, jpegSubsamp, jpegQual, flags))
KEL_FORWARD(JPEG, int, tjDecompressHeader3,
            (tjhandle handle, const unsigned char* jpegBuf, unsigned long jpegSize, int* width, int* height,
             int* jpegSubsamp, int* jpegColorspace),
            (handle, jpegBuf, jpegSize, width, height, jpegSubsamp, jpegColorspace))
KEL_FORWARD(JPEG, int, tjDecompress2,
            (tjhandle handle, const unsigned char* jpegBuf, unsigned long jpegSize, unsigned char* dstBuf, int width,
             int pitch, int height, int pixelFormat, int flags),
            (handle, jpegBuf, jpegSize, dstBuf, width, pitch, height, pixelFormat, flags))

// ---- giflib ----
KEL_FORWARD(GIF, GifFileType*, DGifOpen, (void* userPtr, InputFunc readFunc, int* Error), (userPtr, readFunc, Error))
KEL_RELEASE(GIF, int, DGifCloseFile, (GifFileType * GifFile, int* ErrorCode), (GifFile, ErrorCode))
KEL_FORWARD(GIF, int, DGifGetRecordType, (GifFileType * GifFile, GifRecordType* GifType), (GifFile, GifType))
KEL_FORWARD(GIF, int, DGifGetImageDesc, (GifFileType * GifFile), (GifFile))
KEL_FORWARD(GIF, int, DGifGetLine, (GifFileType * GifFile, GifPixelType* GifLine, int GifLineLen),
            (GifFile, GifLine, GifLineLen))
KEL_FORWARD(GIF, int, DGifGetExtension, (GifFileType * GifFile, int* GifExtCode, GifByteType** GifExtension),
            (GifFile, GifExtCode, GifExtension))
KEL_FORWARD(GIF, int, DGifGetExtensionNext, (GifFileType * GifFile, GifByteType** GifExtension),
            (GifFile, GifExtension))
KEL_FORWARD(GIF, GifFileType*, EGifOpen, (void* userPtr, OutputFunc writeFunc, int* Error),
            (userPtr, writeFunc, Error))
KEL_RELEASE(GIF, int, EGifCloseFile, (GifFileType * GifFile, int* ErrorCode), (GifFile, ErrorCode))
KEL_FORWARD(GIF, int, EGifPutScreenDesc,
            (GifFileType * GifFile, const int GifWidth, const int GifHeight, const int GifColorRes,
             const int GifBackGround, const ColorMapObject* GifColorMap),
            (GifFile, GifWidth, GifHeight, GifColorRes, GifBackGround, GifColorMap))
KEL_FORWARD(GIF, int, EGifPutImageDesc,
            (GifFileType * GifFile, const int GifLeft, const int GifTop, const int GifWidth, const int GifHeight,
             const bool GifInterlace, const ColorMapObject* GifColorMap),
            (GifFile, GifLeft, GifTop, GifWidth, GifHeight, GifInterlace, GifColorMap))
KEL_FORWARD(GIF, void, EGifSetGifVersion, (GifFileType * GifFile, const bool gif89), (GifFile, gif89))
KEL_FORWARD(GIF, int, EGifPutLine, (GifFileType * GifFile, GifPixelType* GifLine, int GifLineLen),
            (GifFile, GifLine, GifLineLen))
KEL_FORWARD(GIF, int, EGifPutExtension,
            (GifFileType * GifFile, const int GifExtCode, const int GifExtLen, const void* GifExtension),
            (GifFile, GifExtCode, GifExtLen, GifExtension))
KEL_FORWARD(GIF, int, GifBitSize, (int n), (n))
KEL_FORWARD(GIF, ColorMapObject*, GifMakeMapObject, (int ColorCount, const GifColorType* ColorMap),
            (ColorCount, ColorMap))
KEL_RELEASE(GIF, void, GifFreeMapObject, (ColorMapObject * Object), (Object))
KEL_FORWARD(GIF, int, GifQuantizeBuffer,
            (unsigned int Width, unsigned int Height, int* ColorMapSize, GifByteType* RedInput,
             GifByteType* GreenInput, GifByteType* BlueInput, GifByteType* OutputBuffer, GifColorType* OutputColorMap),
            (Width, Height, ColorMapSize, RedInput, GreenInput, BlueInput, OutputBuffer, OutputColorMap))

// ---- libtiff ----
KEL_FORWARD(TIFF, TIFF*, TIFFClientOpenExt,
            (const char* name, const char* mode, thandle_t clientdata, TIFFReadWriteProc readproc,
             TIFFReadWriteProc writeproc, TIFFSeekProc seekproc, TIFFCloseProc closeproc, TIFFSizeProc sizeproc,
             TIFFMapFileProc mapproc, TIFFUnmapFileProc unmapproc, TIFFOpenOptions* opts),
            (name, mode, clientdata, readproc, writeproc, seekproc, closeproc, sizeproc, mapproc, unmapproc, opts))
KEL_RELEASE(TIFF, void, TIFFClose, (TIFF * tif), (tif))
KEL_FORWARD(TIFF, int, TIFFFlush, (TIFF * tif), (tif))
KEL_FORWARD(TIFF, int, TIFFVGetField, (TIFF * tif, uint32_t tag, va_list ap), (tif, tag, ap))
KEL_FORWARD(TIFF, int, TIFFVGetFieldDefaulted, (TIFF * tif, uint32_t tag, va_list ap), (tif, tag, ap))
KEL_FORWARD(TIFF, int, TIFFVSetField, (TIFF * tif, uint32_t tag, va_list ap), (tif, tag, ap))
KEL_FORWARD(TIFF, tmsize_t, TIFFScanlineSize, (TIFF * tif), (tif))
KEL_FORWARD(TIFF, uint32_t, TIFFDefaultStripSize, (TIFF * tif, uint32_t request), (tif, request))
KEL_FORWARD(TIFF, int, TIFFIsTiled, (TIFF * tif), (tif))
KEL_FORWARD(TIFF, int, TIFFReadScanline, (TIFF * tif, void* buf, uint32_t row, uint16_t sample),
            (tif, buf, row, sample))
KEL_FORWARD(TIFF, int, TIFFWriteScanline, (TIFF * tif, void* buf, uint32_t row, uint16_t sample),
            (tif, buf, row, sample))
KEL_FORWARD(TIFF, int, TIFFReadRGBAImageOriented,
            (TIFF * tif, uint32_t width, uint32_t height, uint32_t* raster, int orientation, int stop),
            (tif, width, height, raster, orientation, stop))
KEL_FORWARD(TIFF, int, TIFFRGBAImageOK, (TIFF * tif, char emsg[1024]), (tif, emsg))
KEL_FORWARD(TIFF, TIFFOpenOptions*, TIFFOpenOptionsAlloc, (void), ())
KEL_RELEASE(TIFF, void, TIFFOpenOptionsFree, (TIFFOpenOptions * opts), (opts))
KEL_FORWARD(TIFF, void, TIFFOpenOptionsSetMaxSingleMemAlloc, (TIFFOpenOptions * opts, tmsize_t max),
            (opts, max))
KEL_FORWARD(TIFF, void, TIFFOpenOptionsSetErrorHandlerExtR,
            (TIFFOpenOptions * opts, TIFFErrorHandlerExtR handler, void* data), (opts, handler, data))
KEL_FORWARD(TIFF, void, TIFFOpenOptionsSetWarningHandlerExtR,
            (TIFFOpenOptions * opts, TIFFErrorHandlerExtR handler, void* data), (opts, handler, data))

// The variadic field accessors go through the library's va_list forms.
int TIFFGetField(TIFF* tif, uint32_t tag, ...) {
    // Variadic arguments cannot be passed on to another variadic function, so the va_list built
    // here goes to TIFFVGetField, which is itself a forwarder and opens libtiff on first use.
    va_list ap;
    va_start(ap, tag);
    // The caller's out-pointers follow the tag in the argument list, and the library reads them
    // from ap in the number and types that tag requires.
    int r = TIFFVGetField(tif, tag, ap);
    // va_end runs before returning, whatever the library answered; r is its success flag, 1 when
    // the tag was read.
    va_end(ap);
    return r;
}

// Same shape as TIFFGetField; libtiff's Defaulted form fills the library's default value for a tag
// the file leaves out, where the plain form would answer 0.
int TIFFGetFieldDefaulted(TIFF* tif, uint32_t tag, ...) {
    va_list ap;
    va_start(ap, tag);
    // As above, the outputs are written through the pointers in ap.
    int r = TIFFVGetFieldDefaulted(tif, tag, ap);
    va_end(ap);
    return r;
}

// Setting a field takes its new value or values after the tag, so they too reach the library only
// as a va_list.
int TIFFSetField(TIFF* tif, uint32_t tag, ...) {
    va_list ap;
    va_start(ap, tag);
    // The library's answer is returned unchanged; 0 means the tag or value was refused.
    int r = TIFFVSetField(tif, tag, ap);
    va_end(ap);
    return r;
}

}  // extern "C"
