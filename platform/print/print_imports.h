// The print layer's calls into cairo, CUPS and libjpeg, bound when first
// made (win32/lazy_imports.h): a program that links the print layer but
// never prints, asks for its print queues or reads a JPEG picture does not
// map cairo, CUPS, libjpeg and their many dependencies (X11, fonts, TLS) at
// start-up. Included in place of the libraries' headers; each name below
// stands for a pointer resolved once.
#pragma once

#include <cairo-pdf.h>
#include <cairo.h>
#include <cups/cups.h>

// jpeglib.h needs FILE declared before it.
#include <cstdio>
#include <jpeglib.h>

#include "win32/lazy_imports.h"

namespace qel_print_imports {

// Turns plain calls to cairo, CUPS and libjpeg into calls through accessors in qel_print_imports.
// Each function has two entries that work as a pair: an import line in the namespace, then a macro
// of the same name that dereferences what the accessor returns. The libraries' own headers come
// before both, so their types and prototypes are read unchanged. A newly used function needs both
// entries. If only the macro is missing, the call goes to the library's prototype and the program
// must be linked with that library.
#define QEL_CAIRO_IMPORT(name) QEL_LAZY_IMPORT("qelprint", "libcairo.so.2", name)
// Names the library by its soname, with the major number. A run-time package installs that name,
// while plain libcups.so usually comes with the development package.
#define QEL_CUPS_IMPORT(name) QEL_LAZY_IMPORT("qelprint", "libcups.so.2", name)
QEL_CAIRO_IMPORT(cairo_arc)
QEL_CAIRO_IMPORT(cairo_clip)
QEL_CAIRO_IMPORT(cairo_close_path)
QEL_CAIRO_IMPORT(cairo_create)
QEL_CAIRO_IMPORT(cairo_destroy)
QEL_CAIRO_IMPORT(cairo_fill)
QEL_CAIRO_IMPORT(cairo_font_extents)
QEL_CAIRO_IMPORT(cairo_get_source)
QEL_CAIRO_IMPORT(cairo_image_surface_create)
QEL_CAIRO_IMPORT(cairo_image_surface_get_data)
QEL_CAIRO_IMPORT(cairo_image_surface_get_stride)
QEL_CAIRO_IMPORT(cairo_move_to)
QEL_CAIRO_IMPORT(cairo_new_path)
QEL_CAIRO_IMPORT(cairo_new_sub_path)
QEL_CAIRO_IMPORT(cairo_pattern_set_filter)
QEL_CAIRO_IMPORT(cairo_pdf_surface_create)
QEL_CAIRO_IMPORT(cairo_pdf_surface_set_metadata)
QEL_CAIRO_IMPORT(cairo_rectangle)
QEL_CAIRO_IMPORT(cairo_restore)
QEL_CAIRO_IMPORT(cairo_save)
QEL_CAIRO_IMPORT(cairo_scale)
QEL_CAIRO_IMPORT(cairo_select_font_face)
QEL_CAIRO_IMPORT(cairo_set_fill_rule)
QEL_CAIRO_IMPORT(cairo_set_font_size)
QEL_CAIRO_IMPORT(cairo_set_source_rgb)
QEL_CAIRO_IMPORT(cairo_set_source_surface)
QEL_CAIRO_IMPORT(cairo_show_page)
QEL_CAIRO_IMPORT(cairo_show_text)
QEL_CAIRO_IMPORT(cairo_surface_destroy)
QEL_CAIRO_IMPORT(cairo_surface_finish)
QEL_CAIRO_IMPORT(cairo_surface_flush)
QEL_CAIRO_IMPORT(cairo_surface_mark_dirty)
QEL_CAIRO_IMPORT(cairo_surface_status)
QEL_CAIRO_IMPORT(cairo_text_extents)
QEL_CAIRO_IMPORT(cairo_translate)
QEL_CUPS_IMPORT(cupsCopyDestInfo)
QEL_CUPS_IMPORT(cupsFreeDestInfo)
QEL_CUPS_IMPORT(cupsFreeDests)
QEL_CUPS_IMPORT(cupsGetDestMediaDefault)
QEL_CUPS_IMPORT(cupsGetDests2)
QEL_CUPS_IMPORT(cupsGetNamedDest)
QEL_CUPS_IMPORT(cupsGetOption)
QEL_CUPS_IMPORT(cupsPrintFile)
#define QEL_JPEG_IMPORT(name) QEL_LAZY_IMPORT("qelprint", "libjpeg.so.62", name)
QEL_JPEG_IMPORT(jpeg_CreateDecompress)
QEL_JPEG_IMPORT(jpeg_destroy_decompress)
QEL_JPEG_IMPORT(jpeg_finish_decompress)
QEL_JPEG_IMPORT(jpeg_read_header)
QEL_JPEG_IMPORT(jpeg_read_scanlines)
QEL_JPEG_IMPORT(jpeg_start_decompress)
QEL_JPEG_IMPORT(jpeg_std_error)
QEL_JPEG_IMPORT(jpeg_stdio_src)
#undef QEL_CAIRO_IMPORT
#undef QEL_CUPS_IMPORT
#undef QEL_JPEG_IMPORT

}  // namespace qel_print_imports

// These macros must stay below the import lines. The helper macros hand their argument on to
// QEL_LAZY_IMPORT, so a name already defined here would be expanded on the way, and the import
// would get the whole dereference in place of cairo_arc.
#define cairo_arc (*qel_print_imports::cairo_arc_import())
// The preprocessor knows no scopes, so a local variable or member called cairo_clip is rewritten
// too wherever this header is included. The expansion cannot loop, because cairo_clip_import is a
// different token.
#define cairo_clip (*qel_print_imports::cairo_clip_import())
#define cairo_close_path (*qel_print_imports::cairo_close_path_import())
// With no parameter list, the macro also replaces a bare mention: &cairo_create yields the address
// of the resolved function, which can be passed on as a callback.
#define cairo_create (*qel_print_imports::cairo_create_import())
#define cairo_destroy (*qel_print_imports::cairo_destroy_import())
#define cairo_fill (*qel_print_imports::cairo_fill_import())
#define cairo_font_extents (*qel_print_imports::cairo_font_extents_import())
#define cairo_get_source (*qel_print_imports::cairo_get_source_import())
#define cairo_image_surface_create (*qel_print_imports::cairo_image_surface_create_import())
#define cairo_image_surface_get_data (*qel_print_imports::cairo_image_surface_get_data_import())
// Row y of an image starts at data + y * stride. The stride can be larger than the bytes the
// pixels need, so it has to be asked for and not computed from the width.
#define cairo_image_surface_get_stride (*qel_print_imports::cairo_image_surface_get_stride_import())
#define cairo_move_to (*qel_print_imports::cairo_move_to_import())
#define cairo_new_path (*qel_print_imports::cairo_new_path_import())
#define cairo_new_sub_path (*qel_print_imports::cairo_new_sub_path_import())
#define cairo_pattern_set_filter (*qel_print_imports::cairo_pattern_set_filter_import())
// Declared in cairo-pdf.h but exported by the same libcairo.so.2, so it needs no library entry of
// its own.
#define cairo_pdf_surface_create (*qel_print_imports::cairo_pdf_surface_create_import())
#define cairo_pdf_surface_set_metadata (*qel_print_imports::cairo_pdf_surface_set_metadata_import())
#define cairo_rectangle (*qel_print_imports::cairo_rectangle_import())
#define cairo_restore (*qel_print_imports::cairo_restore_import())
#define cairo_save (*qel_print_imports::cairo_save_import())
#define cairo_scale (*qel_print_imports::cairo_scale_import())
#define cairo_select_font_face (*qel_print_imports::cairo_select_font_face_import())
#define cairo_set_fill_rule (*qel_print_imports::cairo_set_fill_rule_import())
#define cairo_set_font_size (*qel_print_imports::cairo_set_font_size_import())
#define cairo_set_source_rgb (*qel_print_imports::cairo_set_source_rgb_import())
#define cairo_set_source_surface (*qel_print_imports::cairo_set_source_surface_import())
#define cairo_show_page (*qel_print_imports::cairo_show_page_import())
#define cairo_show_text (*qel_print_imports::cairo_show_text_import())
#define cairo_surface_destroy (*qel_print_imports::cairo_surface_destroy_import())
#define cairo_surface_finish (*qel_print_imports::cairo_surface_finish_import())
#define cairo_surface_flush (*qel_print_imports::cairo_surface_flush_import())
// Code that writes pixels directly flushes the surface first and marks it dirty afterwards;
// otherwise cairo may go on using what it had cached.
#define cairo_surface_mark_dirty (*qel_print_imports::cairo_surface_mark_dirty_import())
// cairo's constructors return an error object and not null, so failure shows only in the status.
#define cairo_surface_status (*qel_print_imports::cairo_surface_status_import())
#define cairo_text_extents (*qel_print_imports::cairo_text_extents_import())
#define cairo_translate (*qel_print_imports::cairo_translate_import())
#define cupsCopyDestInfo (*qel_print_imports::cupsCopyDestInfo_import())
#define cupsFreeDestInfo (*qel_print_imports::cupsFreeDestInfo_import())
// Takes the count together with the array; both must be the pair that cupsGetDests2 produced.
#define cupsFreeDests (*qel_print_imports::cupsFreeDests_import())
#define cupsGetDestMediaDefault (*qel_print_imports::cupsGetDestMediaDefault_import())
#define cupsGetDests2 (*qel_print_imports::cupsGetDests2_import())
#define cupsGetNamedDest (*qel_print_imports::cupsGetNamedDest_import())
#define cupsGetOption (*qel_print_imports::cupsGetOption_import())
#define cupsPrintFile (*qel_print_imports::cupsPrintFile_import())
// Callers normally write jpeg_create_decompress, a macro in jpeglib.h that expands to this name
// with the header's version and structure size. The result is scanned again, so that spelling is
// redirected as well.
#define jpeg_CreateDecompress (*qel_print_imports::jpeg_CreateDecompress_import())
#define jpeg_destroy_decompress (*qel_print_imports::jpeg_destroy_decompress_import())
#define jpeg_finish_decompress (*qel_print_imports::jpeg_finish_decompress_import())
#define jpeg_read_header (*qel_print_imports::jpeg_read_header_import())
#define jpeg_read_scanlines (*qel_print_imports::jpeg_read_scanlines_import())
#define jpeg_start_decompress (*qel_print_imports::jpeg_start_decompress_import())
// The default error_exit it installs ends the process, so a reader that must survive a damaged
// file has to replace that handler.
#define jpeg_std_error (*qel_print_imports::jpeg_std_error_import())
#define jpeg_stdio_src (*qel_print_imports::jpeg_stdio_src_import())
