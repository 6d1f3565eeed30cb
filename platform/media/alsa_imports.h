// The sound output's calls into ALSA, bound when first made
// (win32/lazy_imports.h): a program that links the media layer but never
// plays a sound or lists the sound devices does not map libasound at
// start-up. Included by the wave-out source in place of the library's
// header; each name below stands for a pointer resolved once.
#pragma once

#include <alsa/asoundlib.h>

#include "win32/lazy_imports.h"

namespace qel_alsa_imports {

#define QEL_ALSA_IMPORT(name) QEL_LAZY_IMPORT("qelmedia", "libasound.so.2", name)
QEL_ALSA_IMPORT(snd_card_get_name)
QEL_ALSA_IMPORT(snd_card_next)
QEL_ALSA_IMPORT(snd_lib_error_set_handler)
QEL_ALSA_IMPORT(snd_pcm_close)
QEL_ALSA_IMPORT(snd_pcm_drain)
QEL_ALSA_IMPORT(snd_pcm_drop)
QEL_ALSA_IMPORT(snd_pcm_open)
QEL_ALSA_IMPORT(snd_pcm_prepare)
QEL_ALSA_IMPORT(snd_pcm_recover)
QEL_ALSA_IMPORT(snd_pcm_set_params)
QEL_ALSA_IMPORT(snd_pcm_writei)
#undef QEL_ALSA_IMPORT

}  // namespace qel_alsa_imports

#define snd_card_get_name (*qel_alsa_imports::snd_card_get_name_import())
#define snd_card_next (*qel_alsa_imports::snd_card_next_import())
#define snd_lib_error_set_handler (*qel_alsa_imports::snd_lib_error_set_handler_import())
#define snd_pcm_close (*qel_alsa_imports::snd_pcm_close_import())
#define snd_pcm_drain (*qel_alsa_imports::snd_pcm_drain_import())
#define snd_pcm_drop (*qel_alsa_imports::snd_pcm_drop_import())
#define snd_pcm_open (*qel_alsa_imports::snd_pcm_open_import())
#define snd_pcm_prepare (*qel_alsa_imports::snd_pcm_prepare_import())
#define snd_pcm_recover (*qel_alsa_imports::snd_pcm_recover_import())
#define snd_pcm_set_params (*qel_alsa_imports::snd_pcm_set_params_import())
#define snd_pcm_writei (*qel_alsa_imports::snd_pcm_writei_import())
