// The calls of the MP3 kit and the Windows Media layer into libmpg123,
// LAME and FFmpeg, bound when first made. The libraries are opened on the
// first call (dlopen), so a program that links the media layer but never
// decodes or encodes does not map them and their many dependencies at
// start-up. Included by the media sources in place of the libraries'
// headers; each name below stands for a pointer resolved once.
#pragma once

#include <lame/lame.h>
#include <cstring>
#include <mpg123.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/audio_fifo.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

namespace qel_media_imports {

// Each value before kLibraryCount is the index of its library's file name in kNames
// (media_imports.cpp), and of its handle and once flag there. A library added or moved here must
// be added or moved in kNames at the same place: kAvcodec is 3 and so picks the fourth entry, the
// libavcodec name. kLibraryCount names no library; it sizes those arrays and must stay last.
enum Library { kLame, kMpg123, kAvutil, kAvcodec, kAvformat, kSwresample, kLibraryCount };

// The address of `name` in `library`, the library opened on first use. A
// library or name that cannot be found ends the program with a message
// naming it (the media libraries are part of the installation).
void* Resolve(Library library, const char* name);

// The address as a function pointer (copied: a cast between object and
// function pointers is not portable C++).
template <typename Function>
Function Bind(Library library, const char* name) {
  // Not null from here on, because Resolve ends the program rather than return without an address.
  void* address = Resolve(library, name);
  Function function;
  // Copying the bytes is only right when both kinds of pointer have the same size, 8 bytes each on
  // 64-bit Linux; where they differ the build stops here. The signature itself cannot be checked,
  // as dlsym knows only names, so Function has to come from the library's own declaration.
  static_assert(sizeof function == sizeof address);
  std::memcpy(&function, &address, sizeof function);
  return function;
}

// Makes one accessor for each library function. For av_frame_alloc it defines
// av_frame_alloc_import(), whose static pointer has the type of the header's declaration and is
// looked up under the text "av_frame_alloc". The decltype is not evaluated, so it takes the type
// without making the program refer to the library's symbol, which would bring back the link
// dependency. The static is set on the first call, with other threads waiting for it, and later
// calls only read it. Being inline, the accessor can be defined in every source that includes this
// header.
#define QEL_MEDIA_IMPORT(library, name)                                \
  inline decltype(&::name) name##_import() {                           \
    static const auto bound = Bind<decltype(&::name)>(library, #name); \
    return bound;                                                      \
  }

// The list has to come before the macros at the end of the file: once those exist, &::name would
// expand to a call of the accessor instead of naming the library's declaration. The first argument
// is the library that exports the function, which the prefix does not always tell: av_packet_alloc
// is in libavcodec and av_read_frame in libavformat, though both begin with av_ like the libavutil
// names. A wrong library still compiles; if the name cannot be found through it, the program ends
// at the first call.
QEL_MEDIA_IMPORT(kAvutil, av_audio_fifo_alloc)
QEL_MEDIA_IMPORT(kAvutil, av_audio_fifo_free)
QEL_MEDIA_IMPORT(kAvutil, av_audio_fifo_read)
QEL_MEDIA_IMPORT(kAvutil, av_audio_fifo_size)
QEL_MEDIA_IMPORT(kAvutil, av_audio_fifo_write)
QEL_MEDIA_IMPORT(kAvutil, av_channel_layout_copy)
QEL_MEDIA_IMPORT(kAvutil, av_channel_layout_default)
QEL_MEDIA_IMPORT(kAvutil, av_dict_get)
QEL_MEDIA_IMPORT(kAvutil, av_dict_set)
QEL_MEDIA_IMPORT(kAvformat, av_find_best_stream)
QEL_MEDIA_IMPORT(kAvformat, av_find_input_format)
QEL_MEDIA_IMPORT(kAvutil, av_frame_alloc)
QEL_MEDIA_IMPORT(kAvutil, av_frame_free)
QEL_MEDIA_IMPORT(kAvutil, av_frame_get_buffer)
QEL_MEDIA_IMPORT(kAvutil, av_frame_unref)
QEL_MEDIA_IMPORT(kAvformat, av_guess_format)
QEL_MEDIA_IMPORT(kAvformat, av_interleaved_write_frame)
QEL_MEDIA_IMPORT(kAvutil, av_log_get_level)
QEL_MEDIA_IMPORT(kAvutil, av_log_set_level)
QEL_MEDIA_IMPORT(kAvcodec, av_packet_alloc)
QEL_MEDIA_IMPORT(kAvcodec, av_packet_free)
QEL_MEDIA_IMPORT(kAvcodec, av_packet_rescale_ts)
QEL_MEDIA_IMPORT(kAvcodec, av_packet_unref)
QEL_MEDIA_IMPORT(kAvformat, av_read_frame)
QEL_MEDIA_IMPORT(kAvformat, av_write_trailer)
QEL_MEDIA_IMPORT(kAvcodec, avcodec_alloc_context3)
QEL_MEDIA_IMPORT(kAvcodec, avcodec_find_decoder)
QEL_MEDIA_IMPORT(kAvcodec, avcodec_find_encoder)
QEL_MEDIA_IMPORT(kAvcodec, avcodec_flush_buffers)
QEL_MEDIA_IMPORT(kAvcodec, avcodec_free_context)
QEL_MEDIA_IMPORT(kAvcodec, avcodec_open2)
QEL_MEDIA_IMPORT(kAvcodec, avcodec_parameters_from_context)
QEL_MEDIA_IMPORT(kAvcodec, avcodec_parameters_to_context)
QEL_MEDIA_IMPORT(kAvcodec, avcodec_receive_frame)
QEL_MEDIA_IMPORT(kAvcodec, avcodec_receive_packet)
QEL_MEDIA_IMPORT(kAvcodec, avcodec_send_frame)
QEL_MEDIA_IMPORT(kAvcodec, avcodec_send_packet)
QEL_MEDIA_IMPORT(kAvformat, avformat_alloc_output_context2)
QEL_MEDIA_IMPORT(kAvformat, avformat_close_input)
QEL_MEDIA_IMPORT(kAvformat, avformat_find_stream_info)
QEL_MEDIA_IMPORT(kAvformat, avformat_free_context)
QEL_MEDIA_IMPORT(kAvformat, avformat_new_stream)
QEL_MEDIA_IMPORT(kAvformat, avformat_open_input)
QEL_MEDIA_IMPORT(kAvformat, avformat_write_header)
QEL_MEDIA_IMPORT(kAvformat, avio_closep)
QEL_MEDIA_IMPORT(kAvformat, avio_open)
QEL_MEDIA_IMPORT(kLame, lame_close)
QEL_MEDIA_IMPORT(kLame, lame_encode_buffer)
QEL_MEDIA_IMPORT(kLame, lame_encode_buffer_interleaved)
QEL_MEDIA_IMPORT(kLame, lame_encode_flush)
QEL_MEDIA_IMPORT(kLame, lame_get_lametag_frame)
QEL_MEDIA_IMPORT(kLame, lame_init)
QEL_MEDIA_IMPORT(kLame, lame_init_params)
QEL_MEDIA_IMPORT(kLame, lame_set_VBR)
QEL_MEDIA_IMPORT(kLame, lame_set_VBR_quality)
QEL_MEDIA_IMPORT(kLame, lame_set_bWriteVbrTag)
QEL_MEDIA_IMPORT(kLame, lame_set_brate)
QEL_MEDIA_IMPORT(kLame, lame_set_disable_reservoir)
QEL_MEDIA_IMPORT(kLame, lame_set_in_samplerate)
QEL_MEDIA_IMPORT(kLame, lame_set_mode)
QEL_MEDIA_IMPORT(kLame, lame_set_num_channels)
QEL_MEDIA_IMPORT(kLame, lame_set_original)
QEL_MEDIA_IMPORT(kLame, lame_set_out_samplerate)
QEL_MEDIA_IMPORT(kLame, lame_set_quality)
QEL_MEDIA_IMPORT(kLame, lame_set_write_id3tag_automatic)
QEL_MEDIA_IMPORT(kMpg123, mpg123_close)
QEL_MEDIA_IMPORT(kMpg123, mpg123_decode_frame)
QEL_MEDIA_IMPORT(kMpg123, mpg123_delete)
QEL_MEDIA_IMPORT(kMpg123, mpg123_feed)
QEL_MEDIA_IMPORT(kMpg123, mpg123_feedseek)
QEL_MEDIA_IMPORT(kMpg123, mpg123_format)
QEL_MEDIA_IMPORT(kMpg123, mpg123_format_none)
QEL_MEDIA_IMPORT(kMpg123, mpg123_framebyframe_next)
QEL_MEDIA_IMPORT(kMpg123, mpg123_framepos)
QEL_MEDIA_IMPORT(kMpg123, mpg123_getformat)
QEL_MEDIA_IMPORT(kMpg123, mpg123_info2)
QEL_MEDIA_IMPORT(kMpg123, mpg123_init)
QEL_MEDIA_IMPORT(kMpg123, mpg123_length)
QEL_MEDIA_IMPORT(kMpg123, mpg123_new)
QEL_MEDIA_IMPORT(kMpg123, mpg123_open_feed)
QEL_MEDIA_IMPORT(kMpg123, mpg123_param2)
QEL_MEDIA_IMPORT(kMpg123, mpg123_rates)
QEL_MEDIA_IMPORT(kMpg123, mpg123_set_filesize)
QEL_MEDIA_IMPORT(kMpg123, mpg123_spf)
QEL_MEDIA_IMPORT(kMpg123, mpg123_tellframe)
QEL_MEDIA_IMPORT(kSwresample, swr_alloc_set_opts2)
QEL_MEDIA_IMPORT(kSwresample, swr_convert)
QEL_MEDIA_IMPORT(kSwresample, swr_free)
QEL_MEDIA_IMPORT(kSwresample, swr_get_out_samples)
QEL_MEDIA_IMPORT(kSwresample, swr_init)
#undef QEL_MEDIA_IMPORT

}  // namespace qel_media_imports

// From here on the plain library names mean the bound pointers, so the media sources can call them
// as usual. A function needs both its entry in the list above and its macro here; with no macro, a
// call refers to the library directly and has to be linked. The macros take no arguments, so
// &av_frame_free also works and gives the bound pointer. A name written with a leading :: does not
// compile, because the parenthesis of the expansion would follow the colons. Library headers must
// be read before this point, or their declarations would be rewritten too.
#define av_audio_fifo_alloc (*qel_media_imports::av_audio_fifo_alloc_import())
#define av_audio_fifo_free (*qel_media_imports::av_audio_fifo_free_import())
#define av_audio_fifo_read (*qel_media_imports::av_audio_fifo_read_import())
#define av_audio_fifo_size (*qel_media_imports::av_audio_fifo_size_import())
#define av_audio_fifo_write (*qel_media_imports::av_audio_fifo_write_import())
#define av_channel_layout_copy (*qel_media_imports::av_channel_layout_copy_import())
#define av_channel_layout_default (*qel_media_imports::av_channel_layout_default_import())
#define av_dict_get (*qel_media_imports::av_dict_get_import())
#define av_dict_set (*qel_media_imports::av_dict_set_import())
#define av_find_best_stream (*qel_media_imports::av_find_best_stream_import())
#define av_find_input_format (*qel_media_imports::av_find_input_format_import())
#define av_frame_alloc (*qel_media_imports::av_frame_alloc_import())
// Cleanup calls bind like all others: a release function called with nothing to release still
// opens its library if it was not open yet. Code that wants to keep the libraries unmapped has to
// test its pointer before the call.
#define av_frame_free (*qel_media_imports::av_frame_free_import())
#define av_frame_get_buffer (*qel_media_imports::av_frame_get_buffer_import())
#define av_frame_unref (*qel_media_imports::av_frame_unref_import())
#define av_guess_format (*qel_media_imports::av_guess_format_import())
#define av_interleaved_write_frame (*qel_media_imports::av_interleaved_write_frame_import())
#define av_log_get_level (*qel_media_imports::av_log_get_level_import())
// Setting the log level opens libavutil, so doing it at program start would undo the late loading.
// The loader keeps one copy of a library for each run-time name, so the level set here also holds
// for libavcodec and libavformat when they use that same libavutil.
#define av_log_set_level (*qel_media_imports::av_log_set_level_import())
#define av_packet_alloc (*qel_media_imports::av_packet_alloc_import())
#define av_packet_free (*qel_media_imports::av_packet_free_import())
#define av_packet_rescale_ts (*qel_media_imports::av_packet_rescale_ts_import())
#define av_packet_unref (*qel_media_imports::av_packet_unref_import())
#define av_read_frame (*qel_media_imports::av_read_frame_import())
#define av_write_trailer (*qel_media_imports::av_write_trailer_import())
// The first of these calls opens libavcodec, and the loader maps the libraries it depends on,
// libavutil among them, even if no libavutil call was made before.
#define avcodec_alloc_context3 (*qel_media_imports::avcodec_alloc_context3_import())
#define avcodec_find_decoder (*qel_media_imports::avcodec_find_decoder_import())
#define avcodec_find_encoder (*qel_media_imports::avcodec_find_encoder_import())
#define avcodec_flush_buffers (*qel_media_imports::avcodec_flush_buffers_import())
#define avcodec_free_context (*qel_media_imports::avcodec_free_context_import())
#define avcodec_open2 (*qel_media_imports::avcodec_open2_import())
#define avcodec_parameters_from_context (*qel_media_imports::avcodec_parameters_from_context_import())
#define avcodec_parameters_to_context (*qel_media_imports::avcodec_parameters_to_context_import())
#define avcodec_receive_frame (*qel_media_imports::avcodec_receive_frame_import())
#define avcodec_receive_packet (*qel_media_imports::avcodec_receive_packet_import())
#define avcodec_send_frame (*qel_media_imports::avcodec_send_frame_import())
#define avcodec_send_packet (*qel_media_imports::avcodec_send_packet_import())
#define avformat_alloc_output_context2 (*qel_media_imports::avformat_alloc_output_context2_import())
#define avformat_close_input (*qel_media_imports::avformat_close_input_import())
#define avformat_find_stream_info (*qel_media_imports::avformat_find_stream_info_import())
#define avformat_free_context (*qel_media_imports::avformat_free_context_import())
#define avformat_new_stream (*qel_media_imports::avformat_new_stream_import())
#define avformat_open_input (*qel_media_imports::avformat_open_input_import())
#define avformat_write_header (*qel_media_imports::avformat_write_header_import())
#define avio_closep (*qel_media_imports::avio_closep_import())
#define avio_open (*qel_media_imports::avio_open_import())
// LAME has its own handle, so encoding MP3 does not open FFmpeg or libmpg123 through this header.
#define lame_close (*qel_media_imports::lame_close_import())
#define lame_encode_buffer (*qel_media_imports::lame_encode_buffer_import())
#define lame_encode_buffer_interleaved (*qel_media_imports::lame_encode_buffer_interleaved_import())
#define lame_encode_flush (*qel_media_imports::lame_encode_flush_import())
#define lame_get_lametag_frame (*qel_media_imports::lame_get_lametag_frame_import())
#define lame_init (*qel_media_imports::lame_init_import())
#define lame_init_params (*qel_media_imports::lame_init_params_import())
// The preprocessor replaces whole names only, so lame_set_VBR does not touch lame_set_VBR_quality,
// and the order of these macros does not matter.
#define lame_set_VBR (*qel_media_imports::lame_set_VBR_import())
#define lame_set_VBR_quality (*qel_media_imports::lame_set_VBR_quality_import())
#define lame_set_bWriteVbrTag (*qel_media_imports::lame_set_bWriteVbrTag_import())
#define lame_set_brate (*qel_media_imports::lame_set_brate_import())
#define lame_set_disable_reservoir (*qel_media_imports::lame_set_disable_reservoir_import())
#define lame_set_in_samplerate (*qel_media_imports::lame_set_in_samplerate_import())
#define lame_set_mode (*qel_media_imports::lame_set_mode_import())
#define lame_set_num_channels (*qel_media_imports::lame_set_num_channels_import())
#define lame_set_original (*qel_media_imports::lame_set_original_import())
#define lame_set_out_samplerate (*qel_media_imports::lame_set_out_samplerate_import())
#define lame_set_quality (*qel_media_imports::lame_set_quality_import())
#define lame_set_write_id3tag_automatic (*qel_media_imports::lame_set_write_id3tag_automatic_import())
#define mpg123_close (*qel_media_imports::mpg123_close_import())
#define mpg123_decode_frame (*qel_media_imports::mpg123_decode_frame_import())
#define mpg123_delete (*qel_media_imports::mpg123_delete_import())
#define mpg123_feed (*qel_media_imports::mpg123_feed_import())
#define mpg123_feedseek (*qel_media_imports::mpg123_feedseek_import())
#define mpg123_format (*qel_media_imports::mpg123_format_import())
#define mpg123_format_none (*qel_media_imports::mpg123_format_none_import())
#define mpg123_framebyframe_next (*qel_media_imports::mpg123_framebyframe_next_import())
#define mpg123_framepos (*qel_media_imports::mpg123_framepos_import())
#define mpg123_getformat (*qel_media_imports::mpg123_getformat_import())
#define mpg123_info2 (*qel_media_imports::mpg123_info2_import())
#define mpg123_init (*qel_media_imports::mpg123_init_import())
#define mpg123_length (*qel_media_imports::mpg123_length_import())
#define mpg123_new (*qel_media_imports::mpg123_new_import())
#define mpg123_open_feed (*qel_media_imports::mpg123_open_feed_import())
// The run-time name libmpg123.so.0 carries no finer version. An installed library that lacks a
// function declared in the headers therefore opens without complaint, and the program ends, naming
// the function, only when that function is first called.
#define mpg123_param2 (*qel_media_imports::mpg123_param2_import())
#define mpg123_rates (*qel_media_imports::mpg123_rates_import())
#define mpg123_set_filesize (*qel_media_imports::mpg123_set_filesize_import())
#define mpg123_spf (*qel_media_imports::mpg123_spf_import())
#define mpg123_tellframe (*qel_media_imports::mpg123_tellframe_import())
// The FFmpeg names carry the major version of the headers, which keeps a library with another
// major number from being opened. Within one major number a function can still be absent, and that
// shows only at its first call.
#define swr_alloc_set_opts2 (*qel_media_imports::swr_alloc_set_opts2_import())
#define swr_convert (*qel_media_imports::swr_convert_import())
#define swr_free (*qel_media_imports::swr_free_import())
#define swr_get_out_samples (*qel_media_imports::swr_get_out_samples_import())
#define swr_init (*qel_media_imports::swr_init_import())
