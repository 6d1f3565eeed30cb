// Control styles, messages and notification codes of the window layer,
// with the values Windows gives them. The window messages and codes that the
// win32 layer defines come from its winuser.h; this header adds the rest.
#pragma once

#include "win32/winuser.h"

// Dialog styles
#ifndef DS_SETFONT
#define DS_SETFONT 0x40L
#endif
#ifndef DS_MODALFRAME
#define DS_MODALFRAME 0x80L
#endif
#ifndef DS_3DLOOK
#define DS_3DLOOK 0x0004L
#endif
#ifndef DS_FIXEDSYS
#define DS_FIXEDSYS 0x0008L
#endif
#ifndef DS_CONTROL
#define DS_CONTROL 0x0400L
#endif
#ifndef DS_CENTER
#define DS_CENTER 0x0800L
#endif
#ifndef DS_SHELLFONT
// Equals DS_SETFONT | DS_FIXEDSYS (0x40 | 0x08 = 0x48), so a plain AND also succeeds for a dialog
// with just one of the two; compare (style & DS_SHELLFONT) == DS_SHELLFONT.
#define DS_SHELLFONT 0x0048L
#endif

// The dialog's default push button
#ifndef DM_GETDEFID
#define DM_GETDEFID 0x0400
#endif
#ifndef DM_SETDEFID
#define DM_SETDEFID 0x0401
#endif
#ifndef DC_HASDEFID
// DM_GETDEFID answers with this in the high word and the button's id in the low word, so
// 0x534B0001 means that IDOK is the default; zero means there is none.
#define DC_HASDEFID 0x534B
#endif

// Button styles, messages and notifications
#ifndef BS_PUSHBUTTON
#define BS_PUSHBUTTON 0x00000000L
#endif
#ifndef BS_DEFPUSHBUTTON
#define BS_DEFPUSHBUTTON 0x00000001L
#endif
#ifndef BS_CHECKBOX
#define BS_CHECKBOX 0x00000002L
#endif
#ifndef BS_AUTOCHECKBOX
#define BS_AUTOCHECKBOX 0x00000003L
#endif
#ifndef BS_RADIOBUTTON
#define BS_RADIOBUTTON 0x00000004L
#endif
#ifndef BS_3STATE
#define BS_3STATE 0x00000005L
#endif
#ifndef BS_AUTO3STATE
#define BS_AUTO3STATE 0x00000006L
#endif
#ifndef BS_GROUPBOX
#define BS_GROUPBOX 0x00000007L
#endif
#ifndef BS_AUTORADIOBUTTON
#define BS_AUTORADIOBUTTON 0x00000009L
#endif
#ifndef BS_OWNERDRAW
#define BS_OWNERDRAW 0x0000000BL
#endif
#ifndef BS_TYPEMASK
// The button types above are numbers held in the low four bits, not flags, so mask first and then
// compare. BS_AUTORADIOBUTTON (9) and BS_AUTOCHECKBOX (3) both contain the bit of BS_DEFPUSHBUTTON
// (1), and a bare AND would take either for a default push button.
#define BS_TYPEMASK 0x0000000FL
#endif
#ifndef BS_LEFTTEXT
// From here on the styles lie outside BS_TYPEMASK and are real flags, which can be ORed to a type:
// 0x23 is an automatic check box with its text on the left.
#define BS_LEFTTEXT 0x00000020L
#endif
#ifndef BS_BITMAP
#define BS_BITMAP 0x00000080L
#endif
#ifndef BS_ICON
#define BS_ICON 0x00000040L
#endif
#ifndef BS_FLAT
#define BS_FLAT 0x00008000L
#endif
#ifndef BS_PUSHLIKE
#define BS_PUSHLIKE 0x00001000L
#endif
#ifndef BS_MULTILINE
#define BS_MULTILINE 0x00002000L
#endif
#ifndef BS_NOTIFY
// Without this style a button still reports BN_CLICKED, but not BN_SETFOCUS and BN_KILLFOCUS.
#define BS_NOTIFY 0x00004000L
#endif
#ifndef BM_GETCHECK
#define BM_GETCHECK 0x00F0
#endif
#ifndef BM_SETCHECK
#define BM_SETCHECK 0x00F1
#endif
#ifndef BM_GETSTATE
// The answer mixes the BST_ check state in its low two bits with pushed and focus bits above them,
// so mask with 3 before comparing; BM_GETCHECK gives the check state alone.
#define BM_GETSTATE 0x00F2
#endif
#ifndef BM_SETSTATE
#define BM_SETSTATE 0x00F3
#endif
#ifndef BM_SETSTYLE
#define BM_SETSTYLE 0x00F4
#endif
#ifndef BM_CLICK
#define BM_CLICK 0x00F5
#endif
#ifndef BM_GETIMAGE
#define BM_GETIMAGE 0x00F6
#endif
#ifndef BM_SETIMAGE
#define BM_SETIMAGE 0x00F7
#endif
#ifndef BST_UNCHECKED
#define BST_UNCHECKED 0x0000
#endif
#ifndef BST_CHECKED
#define BST_CHECKED 0x0001
#endif
#ifndef BST_INDETERMINATE
// Nonzero like BST_CHECKED, so a plain truth test counts a greyed box as ticked; compare with
// BST_CHECKED where the third state can occur.
#define BST_INDETERMINATE 0x0002
#endif
#ifndef BN_CLICKED
// Zero is also the code in the high word of a menu's WM_COMMAND, and the value of STN_CLICKED, so
// the code alone does not tell who sent the command.
#define BN_CLICKED 0
#endif
#ifndef BN_DOUBLECLICKED
#define BN_DOUBLECLICKED 5
#endif
#ifndef BN_SETFOCUS
#define BN_SETFOCUS 6
#endif
#ifndef BN_KILLFOCUS
#define BN_KILLFOCUS 7
#endif

// Edit styles, messages and notifications
#ifndef ES_LEFT
#define ES_LEFT 0x0000L
#endif
#ifndef ES_CENTER
#define ES_CENTER 0x0001L
#endif
#ifndef ES_RIGHT
#define ES_RIGHT 0x0002L
#endif
#ifndef ES_MULTILINE
#define ES_MULTILINE 0x0004L
#endif
#ifndef ES_UPPERCASE
#define ES_UPPERCASE 0x0008L
#endif
#ifndef ES_LOWERCASE
#define ES_LOWERCASE 0x0010L
#endif
#ifndef ES_PASSWORD
#define ES_PASSWORD 0x0020L
#endif
#ifndef ES_AUTOVSCROLL
#define ES_AUTOVSCROLL 0x0040L
#endif
#ifndef ES_AUTOHSCROLL
#define ES_AUTOHSCROLL 0x0080L
#endif
#ifndef ES_NOHIDESEL
#define ES_NOHIDESEL 0x0100L
#endif
#ifndef ES_READONLY
#define ES_READONLY 0x0800L
#endif
#ifndef ES_WANTRETURN
// Matters for a multi-line edit in a dialog: without it Enter presses the default button instead
// of starting a new line.
#define ES_WANTRETURN 0x1000L
#endif
#ifndef ES_NUMBER
// Restricts what is typed, not what the program puts in with WM_SETTEXT, so the text still has to
// be checked when it is read as a number.
#define ES_NUMBER 0x2000L
#endif
#ifndef EM_GETSEL
#define EM_GETSEL 0x00B0
#endif
#ifndef EM_SETSEL
// Start 0 with end -1 selects the whole text; a start of -1 removes the selection.
#define EM_SETSEL 0x00B1
#endif
#ifndef EM_GETMODIFY
#define EM_GETMODIFY 0x00B8
#endif
#ifndef EM_SETMODIFY
#define EM_SETMODIFY 0x00B9
#endif
#ifndef EM_GETLINECOUNT
#define EM_GETLINECOUNT 0x00BA
#endif
#ifndef EM_REPLACESEL
#define EM_REPLACESEL 0x00C2
#endif
#ifndef EM_LIMITTEXT
#define EM_LIMITTEXT 0x00C5
#endif
#ifndef EM_SETLIMITTEXT
// The same message as EM_LIMITTEXT under its newer name, so one switch cannot have a case for
// each. The limit holds for typed input and does not shorten text that is already there.
#define EM_SETLIMITTEXT 0x00C5
#endif
#ifndef EM_SETREADONLY
#define EM_SETREADONLY 0x00CF
#endif
#ifndef EM_GETLIMITTEXT
#define EM_GETLIMITTEXT 0x00D5
#endif
#ifndef EN_SETFOCUS
#define EN_SETFOCUS 0x0100
#endif
#ifndef EN_KILLFOCUS
#define EN_KILLFOCUS 0x0200
#endif
#ifndef EN_CHANGE
#define EN_CHANGE 0x0300
#endif
#ifndef EN_UPDATE
// Despite its higher number this comes before EN_CHANGE: it is sent when the text has changed but
// is not yet drawn, EN_CHANGE after the drawing.
#define EN_UPDATE 0x0400
#endif
#ifndef EN_MAXTEXT
#define EN_MAXTEXT 0x0501
#endif

// Static styles and messages
#ifndef SS_LEFT
#define SS_LEFT 0x00000000L
#endif
#ifndef SS_CENTER
#define SS_CENTER 0x00000001L
#endif
#ifndef SS_RIGHT
#define SS_RIGHT 0x00000002L
#endif
#ifndef SS_ICON
#define SS_ICON 0x00000003L
#endif
#ifndef SS_BLACKRECT
#define SS_BLACKRECT 0x00000004L
#endif
#ifndef SS_GRAYRECT
#define SS_GRAYRECT 0x00000005L
#endif
#ifndef SS_WHITERECT
#define SS_WHITERECT 0x00000006L
#endif
#ifndef SS_BLACKFRAME
#define SS_BLACKFRAME 0x00000007L
#endif
#ifndef SS_SIMPLE
#define SS_SIMPLE 0x0000000BL
#endif
#ifndef SS_LEFTNOWORDWRAP
#define SS_LEFTNOWORDWRAP 0x0000000CL
#endif
#ifndef SS_BITMAP
#define SS_BITMAP 0x0000000EL
#endif
#ifndef SS_ETCHEDHORZ
#define SS_ETCHEDHORZ 0x00000010L
#endif
#ifndef SS_ETCHEDFRAME
#define SS_ETCHEDFRAME 0x00000012L
#endif
#ifndef SS_TYPEMASK
// The static types are numbers too, and need five bits rather than the four of BS_TYPEMASK, since
// SS_ETCHEDHORZ is 0x10. SS_ETCHEDFRAME (0x12) contains the bit of SS_RIGHT (2), so mask and
// compare here as well.
#define SS_TYPEMASK 0x0000001FL
#endif
#ifndef SS_NOPREFIX
// Shows an ampersand as it stands instead of underlining the next character, which matters for
// file names and other text from outside.
#define SS_NOPREFIX 0x00000080L
#endif
#ifndef SS_NOTIFY
// A static control sends STN_CLICKED and STN_DBLCLK only with this style.
#define SS_NOTIFY 0x00000100L
#endif
#ifndef SS_CENTERIMAGE
#define SS_CENTERIMAGE 0x00000200L
#endif
#ifndef SS_SUNKEN
#define SS_SUNKEN 0x00001000L
#endif
#ifndef STM_SETICON
#define STM_SETICON 0x0170
#endif
#ifndef STM_GETICON
#define STM_GETICON 0x0171
#endif
#ifndef STM_SETIMAGE
#define STM_SETIMAGE 0x0172
#endif
#ifndef STN_CLICKED
#define STN_CLICKED 0
#endif
#ifndef STN_DBLCLK
#define STN_DBLCLK 1
#endif

// Combo box styles, messages and notifications
#ifndef CBS_SIMPLE
#define CBS_SIMPLE 0x0001L
#endif
#ifndef CBS_DROPDOWN
#define CBS_DROPDOWN 0x0002L
#endif
#ifndef CBS_DROPDOWNLIST
// Equals CBS_SIMPLE | CBS_DROPDOWN (1 | 2 = 3), so testing for CBS_DROPDOWN alone is true for both
// drop-down kinds; compare the low two bits to tell them apart.
#define CBS_DROPDOWNLIST 0x0003L
#endif
#ifndef CBS_OWNERDRAWFIXED
#define CBS_OWNERDRAWFIXED 0x0010L
#endif
#ifndef CBS_AUTOHSCROLL
#define CBS_AUTOHSCROLL 0x0040L
#endif
#ifndef CBS_SORT
#define CBS_SORT 0x0100L
#endif
#ifndef CBS_HASSTRINGS
#define CBS_HASSTRINGS 0x0200L
#endif
#ifndef CBS_NOINTEGRALHEIGHT
#define CBS_NOINTEGRALHEIGHT 0x0400L
#endif
#ifndef CB_ERR
// Index 0 is a valid row, so test results against CB_ERR and not for zero. It is also what
// CB_GETCURSEL gives when nothing is selected.
#define CB_ERR (-1)
#endif
#ifndef CB_GETEDITSEL
#define CB_GETEDITSEL 0x0140
#endif
#ifndef CB_LIMITTEXT
#define CB_LIMITTEXT 0x0141
#endif
#ifndef CB_SETEDITSEL
#define CB_SETEDITSEL 0x0142
#endif
#ifndef CB_ADDSTRING
#define CB_ADDSTRING 0x0143
#endif
#ifndef CB_DELETESTRING
#define CB_DELETESTRING 0x0144
#endif
#ifndef CB_GETCOUNT
#define CB_GETCOUNT 0x0146
#endif
#ifndef CB_GETCURSEL
#define CB_GETCURSEL 0x0147
#endif
#ifndef CB_GETLBTEXT
// The message carries no buffer size. Ask CB_GETLBTEXTLEN first and allow one more for the
// terminating null: a length of 5 needs 6 characters.
#define CB_GETLBTEXT 0x0148
#endif
#ifndef CB_GETLBTEXTLEN
#define CB_GETLBTEXTLEN 0x0149
#endif
#ifndef CB_INSERTSTRING
// Puts the string at the given index (-1 appends) even in a CBS_SORT box; CB_ADDSTRING is the one
// that keeps the order.
#define CB_INSERTSTRING 0x014A
#endif
#ifndef CB_RESETCONTENT
#define CB_RESETCONTENT 0x014B
#endif
#ifndef CB_FINDSTRING
#define CB_FINDSTRING 0x014C
#endif
#ifndef CB_SELECTSTRING
#define CB_SELECTSTRING 0x014D
#endif
#ifndef CB_SETCURSEL
// Selecting by message does not send CBN_SELCHANGE, so the caller must itself do whatever its
// handler would do. An index of -1 clears the selection, and the answer is then CB_ERR although
// nothing failed.
#define CB_SETCURSEL 0x014E
#endif
#ifndef CB_SHOWDROPDOWN
#define CB_SHOWDROPDOWN 0x014F
#endif
#ifndef CB_GETITEMDATA
#define CB_GETITEMDATA 0x0150
#endif
#ifndef CB_SETITEMDATA
#define CB_SETITEMDATA 0x0151
#endif
#ifndef CB_SETMINVISIBLE
#define CB_SETMINVISIBLE 0x1701
// Shares the guard of CB_SETMINVISIBLE, so it is defined here only when that name was still
// undefined.
#define CB_GETMINVISIBLE 0x1702
#endif
#ifndef CB_FINDSTRINGEXACT
// Compares whole strings, without regard to case; CB_FINDSTRING accepts a row that merely begins
// with the text.
#define CB_FINDSTRINGEXACT 0x0158
#endif
#ifndef CB_GETDROPPEDSTATE
#define CB_GETDROPPEDSTATE 0x0157
#endif
#ifndef CBN_SELCHANGE
#define CBN_SELCHANGE 1
#endif
#ifndef CBN_DBLCLK
#define CBN_DBLCLK 2
#endif
#ifndef CBN_SETFOCUS
#define CBN_SETFOCUS 3
#endif
#ifndef CBN_KILLFOCUS
#define CBN_KILLFOCUS 4
#endif
#ifndef CBN_EDITCHANGE
#define CBN_EDITCHANGE 5
#endif
#ifndef CBN_EDITUPDATE
#define CBN_EDITUPDATE 6
#endif
#ifndef CBN_DROPDOWN
#define CBN_DROPDOWN 7
#endif
#ifndef CBN_CLOSEUP
#define CBN_CLOSEUP 8
#endif
#ifndef CBN_SELENDOK
#define CBN_SELENDOK 9
#endif
#ifndef CBN_SELENDCANCEL
#define CBN_SELENDCANCEL 10
#endif

// List box styles, messages and notifications
#ifndef LBS_NOTIFY
#define LBS_NOTIFY 0x0001L
#endif
#ifndef LBS_SORT
#define LBS_SORT 0x0002L
#endif
#ifndef LBS_NOINTEGRALHEIGHT
#define LBS_NOINTEGRALHEIGHT 0x0100L
#endif
#ifndef LBS_MULTIPLESEL
#define LBS_MULTIPLESEL 0x0008L
#endif
#ifndef LBS_OWNERDRAWFIXED
#define LBS_OWNERDRAWFIXED 0x0010L
#endif
#ifndef LBS_HASSTRINGS
#define LBS_HASSTRINGS 0x0040L
#endif
#ifndef LBS_EXTENDEDSEL
#define LBS_EXTENDEDSEL 0x0800L
#endif
#ifndef LBS_STANDARD
// Combines LBS_NOTIFY | LBS_SORT (3) with the window styles WS_BORDER (0x00800000) and WS_VSCROLL
// (0x00200000). Because it sorts, take a new row's index from the answer to LB_ADDSTRING, not from
// the order of adding.
#define LBS_STANDARD 0x00A00003L
#endif
#ifndef LB_ERR
#define LB_ERR (-1)
#endif
#ifndef LB_ADDSTRING
#define LB_ADDSTRING 0x0180
#endif
#ifndef LB_INSERTSTRING
#define LB_INSERTSTRING 0x0181
#endif
#ifndef LB_DELETESTRING
// The rows after the deleted one move up by one index, so delete several rows from the last to the
// first.
#define LB_DELETESTRING 0x0182
#endif
#ifndef LB_RESETCONTENT
#define LB_RESETCONTENT 0x0184
#endif
#ifndef LB_SETSEL
#define LB_SETSEL 0x0185
#endif
#ifndef LB_SETCURSEL
// For single-selection lists; lists with LBS_MULTIPLESEL or LBS_EXTENDEDSEL use LB_SETSEL.
#define LB_SETCURSEL 0x0186
#endif
#ifndef LB_GETSEL
#define LB_GETSEL 0x0187
#endif
#ifndef LB_GETCURSEL
#define LB_GETCURSEL 0x0188
#endif
#ifndef LB_GETTEXT
#define LB_GETTEXT 0x0189
#endif
#ifndef LB_GETTEXTLEN
#define LB_GETTEXTLEN 0x018A
#endif
#ifndef LB_GETCOUNT
#define LB_GETCOUNT 0x018B
#endif
#ifndef LB_SELECTSTRING
#define LB_SELECTSTRING 0x018C
#endif
#ifndef LB_GETTOPINDEX
#define LB_GETTOPINDEX 0x018E
#endif
#ifndef LB_FINDSTRING
#define LB_FINDSTRING 0x018F
#endif
#ifndef LB_GETSELCOUNT
#define LB_GETSELCOUNT 0x0190
#endif
#ifndef LB_SETTOPINDEX
#define LB_SETTOPINDEX 0x0197
#endif
#ifndef LB_GETITEMDATA
#define LB_GETITEMDATA 0x0199
#endif
#ifndef LB_SETITEMDATA
#define LB_SETITEMDATA 0x019A
#endif
#ifndef LB_FINDSTRINGEXACT
#define LB_FINDSTRINGEXACT 0x01A2
#endif
// Sent by a check list box (CCheckListBox) when the user ticks or clears a row.
#ifndef CLBN_CHKCHANGE
#define CLBN_CHKCHANGE 40
#endif
#ifndef LBN_SELCHANGE
#define LBN_SELCHANGE 1
#endif
#ifndef LBN_DBLCLK
#define LBN_DBLCLK 2
#endif
#ifndef LBN_SELCANCEL
#define LBN_SELCANCEL 3
#endif
#ifndef LBN_SETFOCUS
#define LBN_SETFOCUS 4
#endif
#ifndef LBN_KILLFOCUS
#define LBN_KILLFOCUS 5
#endif

// Scroll bars
#ifndef SBS_HORZ
#define SBS_HORZ 0x0000L
#endif
#ifndef SBS_VERT
#define SBS_VERT 0x0001L
#endif
#ifndef SB_HORZ
#define SB_HORZ 0
#endif
#ifndef SB_VERT
#define SB_VERT 1
#endif
#ifndef SB_CTL
#define SB_CTL 2
#endif
#ifndef SB_LINEUP
#define SB_LINEUP 0
#endif
#ifndef SB_LINELEFT
// The horizontal names repeat the values of the vertical ones (left is up, right is down), so a
// switch can name just one of each pair.
#define SB_LINELEFT 0
#endif
#ifndef SB_LINEDOWN
#define SB_LINEDOWN 1
#endif
#ifndef SB_LINERIGHT
#define SB_LINERIGHT 1
#endif
#ifndef SB_PAGEUP
#define SB_PAGEUP 2
#endif
#ifndef SB_PAGELEFT
#define SB_PAGELEFT 2
#endif
#ifndef SB_PAGEDOWN
#define SB_PAGEDOWN 3
#endif
#ifndef SB_PAGERIGHT
#define SB_PAGERIGHT 3
#endif
#ifndef SB_THUMBPOSITION
#define SB_THUMBPOSITION 4
#endif
#ifndef SB_THUMBTRACK
// Sent repeatedly while the thumb is dragged; SB_THUMBPOSITION comes when it is let go. Both carry
// the position in 16 bits of the scroll message, so longer ranges must ask the bar for it.
#define SB_THUMBTRACK 5
#endif
#ifndef SB_TOP
#define SB_TOP 6
#endif
#ifndef SB_BOTTOM
#define SB_BOTTOM 7
#endif
#ifndef SB_ENDSCROLL
#define SB_ENDSCROLL 8
#endif
#ifndef SBM_SETPOS
#define SBM_SETPOS 0x00E0
#endif
#ifndef SBM_GETPOS
#define SBM_GETPOS 0x00E1
#endif
#ifndef SBM_SETRANGE
#define SBM_SETRANGE 0x00E2
#endif
#ifndef SBM_GETRANGE
#define SBM_GETRANGE 0x00E3
#endif

// Trackbar, up-down and progress
#ifndef TBS_AUTOTICKS
#define TBS_AUTOTICKS 0x0001L
#endif
#ifndef TBS_VERT
#define TBS_VERT 0x0002L
#endif
#ifndef TBS_HORZ
// Zero, so it cannot be tested with an AND; a trackbar is horizontal when TBS_VERT is missing.
#define TBS_HORZ 0x0000L
#endif
#ifndef TBS_BOTH
#define TBS_BOTH 0x0008L
#endif
#ifndef TBS_NOTICKS
#define TBS_NOTICKS 0x0010L
#endif
#ifndef TBM_GETPOS
// Numbers from 0x0400 up belong to the window class that receives them: this value is DM_GETDEFID
// to a dialog, and 0x0401 is TBM_GETRANGEMIN, PBM_SETRANGE or DM_SETDEFID. Sent to the wrong kind
// of window, a message is taken for another.
#define TBM_GETPOS 0x0400
#endif
#ifndef TBM_GETRANGEMIN
#define TBM_GETRANGEMIN 0x0401
#endif
#ifndef TBM_GETRANGEMAX
#define TBM_GETRANGEMAX 0x0402
#endif
#ifndef TBM_SETTIC
#define TBM_SETTIC 0x0404
#endif
#ifndef TBM_SETPOS
#define TBM_SETPOS 0x0405
#endif
#ifndef TBM_SETRANGE
// Packs the minimum in the low word and the maximum in the high word, so 0 to 100 is 0x00640000.
// TBM_SETRANGEMIN and TBM_SETRANGEMAX each take a full value.
#define TBM_SETRANGE 0x0406
#endif
#ifndef TBM_SETRANGEMIN
#define TBM_SETRANGEMIN 0x0407
#endif
#ifndef TBM_SETRANGEMAX
#define TBM_SETRANGEMAX 0x0408
#endif
#ifndef TBM_CLEARTICS
#define TBM_CLEARTICS 0x0409
#endif
#ifndef TBM_SETTICFREQ
// Takes effect only on a trackbar with TBS_AUTOTICKS; otherwise ticks are placed one at a time
// with TBM_SETTIC.
#define TBM_SETTICFREQ 0x0414
#endif
#ifndef TBM_SETPAGESIZE
#define TBM_SETPAGESIZE 0x0415
#endif
#ifndef TBM_SETLINESIZE
#define TBM_SETLINESIZE 0x0417
#endif
#ifndef TB_LINEUP
// The TB_ codes equal the SB_ codes of the same meaning, as a trackbar reports through WM_HSCROLL
// and WM_VSCROLL; the handler tells it from a scroll bar by the control window in the message.
#define TB_LINEUP 0
#endif
#ifndef TB_LINEDOWN
#define TB_LINEDOWN 1
#endif
#ifndef TB_PAGEUP
#define TB_PAGEUP 2
#endif
#ifndef TB_PAGEDOWN
#define TB_PAGEDOWN 3
#endif
#ifndef TB_THUMBPOSITION
#define TB_THUMBPOSITION 4
#endif
#ifndef TB_THUMBTRACK
#define TB_THUMBTRACK 5
#endif
#ifndef TB_TOP
#define TB_TOP 6
#endif
#ifndef TB_BOTTOM
#define TB_BOTTOM 7
#endif
#ifndef TB_ENDTRACK
#define TB_ENDTRACK 8
#endif
#ifndef UDS_WRAP
#define UDS_WRAP 0x0001L
#endif
#ifndef UDS_SETBUDDYINT
#define UDS_SETBUDDYINT 0x0002L
#endif
#ifndef UDS_ALIGNRIGHT
#define UDS_ALIGNRIGHT 0x0004L
#endif
#ifndef UDS_ALIGNLEFT
#define UDS_ALIGNLEFT 0x0008L
#endif
#ifndef UDS_AUTOBUDDY
// Picks the window just before the up-down in z-order as its buddy, so the order in which a
// dialog's controls are created matters.
#define UDS_AUTOBUDDY 0x0010L
#endif
#ifndef UDS_ARROWKEYS
#define UDS_ARROWKEYS 0x0020L
#endif
#ifndef UDS_HORZ
#define UDS_HORZ 0x0040L
#endif
#ifndef UDS_NOTHOUSANDS
#define UDS_NOTHOUSANDS 0x0080L
#endif
#ifndef UDM_SETRANGE
// Packs the words the other way round from TBM_SETRANGE: maximum low, minimum high, so 0 to 100 is
// 0x00000064.
#define UDM_SETRANGE 0x0465
#endif
#ifndef UDM_GETRANGE
#define UDM_GETRANGE 0x0466
#endif
#ifndef UDM_SETPOS
#define UDM_SETPOS 0x0467
#endif
#ifndef UDM_GETPOS
#define UDM_GETPOS 0x0468
#endif
#ifndef UDM_SETBUDDY
#define UDM_SETBUDDY 0x0469
#endif
#ifndef UDM_GETBUDDY
#define UDM_GETBUDDY 0x046A
#endif
#ifndef UDM_SETRANGE32
// Takes the minimum and maximum as two full parameters, for ranges that do not fit the 16-bit
// words of UDM_SETRANGE.
#define UDM_SETRANGE32 0x046F
#endif
#ifndef UDM_GETRANGE32
#define UDM_GETRANGE32 0x0470
#endif
#ifndef UDM_SETPOS32
#define UDM_SETPOS32 0x0471
#endif
#ifndef UDM_GETPOS32
#define UDM_GETPOS32 0x0472
#endif
#ifndef UDN_DELTAPOS
// Arrives before the position changes, and a nonzero answer refuses the change.
#define UDN_DELTAPOS (-722)
#endif
#ifndef PBS_SMOOTH
#define PBS_SMOOTH 0x01L
#endif
#ifndef PBS_VERTICAL
#define PBS_VERTICAL 0x04L
#endif
#ifndef PBM_SETRANGE
#define PBM_SETRANGE 0x0401
#endif
#ifndef PBM_SETPOS
#define PBM_SETPOS 0x0402
#endif
#ifndef PBM_DELTAPOS
#define PBM_DELTAPOS 0x0403
#endif
#ifndef PBM_SETSTEP
#define PBM_SETSTEP 0x0404
#endif
#ifndef PBM_STEPIT
#define PBM_STEPIT 0x0405
#endif
#ifndef PBM_SETRANGE32
#define PBM_SETRANGE32 0x0406
#endif
#ifndef PBM_GETRANGE
#define PBM_GETRANGE 0x0407
#endif
#ifndef PBM_GETPOS
#define PBM_GETPOS 0x0408
#endif

// Property sheets
#ifndef PSN_SETACTIVE
#define PSN_SETACTIVE (-200)
#endif
#ifndef PSN_KILLACTIVE
#define PSN_KILLACTIVE (-201)
#endif
#ifndef PSN_APPLY
#define PSN_APPLY (-202)
#endif
#ifndef PSN_RESET
#define PSN_RESET (-203)
#endif
#ifndef PSNRET_NOERROR
#define PSNRET_NOERROR 0
#endif
#ifndef PSNRET_INVALID
// Answers to PSN_APPLY: either INVALID value stops the sheet from applying and closing.
#define PSNRET_INVALID 1
#endif
#ifndef PSNRET_INVALID_NOCHANGEPAGE
#define PSNRET_INVALID_NOCHANGEPAGE 2
#endif
#ifndef PSH_NOAPPLYNOW
#define PSH_NOAPPLYNOW 0x00000080
#endif
#ifndef PSH_HASHELP
#define PSH_HASHELP 0x00000200
#endif
#ifndef PSM_SETCURSEL
// The same number as UDM_SETRANGE, and PSM_PRESSBUTTON equals UDM_SETPOS32, so these must go to
// the sheet's own window.
#define PSM_SETCURSEL 0x0465
#endif
#ifndef PSM_PRESSBUTTON
#define PSM_PRESSBUTTON 0x0471
#endif
#ifndef PSM_GETTABCONTROL
#define PSM_GETTABCONTROL 0x0474
#endif
#ifndef PSM_GETCURRENTPAGEHWND
#define PSM_GETCURRENTPAGEHWND 0x0476
#endif
#ifndef PSBTN_OK
#define PSBTN_OK 1
#endif
#ifndef PSBTN_CANCEL
// The PSBTN_ values are for PSM_PRESSBUTTON and are not control ids: 5 is Cancel here but IDIGNORE
// among the dialog ids, where Cancel is 2.
#define PSBTN_CANCEL 5
#endif
#ifndef PSBTN_APPLYNOW
#define PSBTN_APPLYNOW 4
#endif

// Dialog results and ids
#ifndef IDOK
#define IDOK 1
#endif
#ifndef IDCANCEL
// A dialog also gets this command from the Esc key, even when it has no Cancel button.
#define IDCANCEL 2
#endif
#ifndef IDABORT
#define IDABORT 3
#endif
#ifndef IDRETRY
#define IDRETRY 4
#endif
#ifndef IDIGNORE
#define IDIGNORE 5
#endif
#ifndef IDYES
#define IDYES 6
#endif
#ifndef IDNO
#define IDNO 7
#endif
#ifndef IDHELP
#define IDHELP 9
#endif
#ifndef IDC_STATIC
// Shared by controls the program never looks up, so it cannot identify one of them; held in 16
// bits it reads as 0xFFFF.
#define IDC_STATIC (-1)
#endif

// Show commands

// Position and size of a window about to move (WM_WINDOWPOSCHANGING): the
// window procedure may change them.
#ifndef SWP_NOSIZE
#define SWP_NOSIZE 0x0001
#define SWP_NOMOVE 0x0002
// The flags name what to leave alone, so zero moves, sizes and reorders at once. NOSIZE | NOMOVE |
// NOZORDER (7) keeps all three, for a call that just shows or hides.
#define SWP_NOZORDER 0x0004
#endif
#ifndef SWP_NOACTIVATE
#define SWP_NOACTIVATE 0x0010
#define SWP_SHOWWINDOW 0x0040
#define SWP_HIDEWINDOW 0x0080
#endif
// Position and size count only as far as the flags let them: a procedure that changes x or y while
// SWP_NOMOVE is set must clear that flag as well.
struct WINDOWPOS {
  HWND hwnd;
  // The window that this one will be placed behind, or one of the HWND_ constants; ignored when
  // SWP_NOZORDER is set.
  HWND hwndInsertAfter;
  int x;
  int y;
  // A width, not a right edge: x = 10 with cx = 200 ends at 210.
  int cx;
  int cy;
  UINT flags;
};
typedef WINDOWPOS* LPWINDOWPOS;
// Moves, sizes, shows or hides a window and changes its place in the
// z-order: HWND_TOP and HWND_BOTTOM among its siblings (or the desktop's
// windows), HWND_TOPMOST and HWND_NOTOPMOST put a top-level window above
// all others or back among them (WS_EX_TOPMOST says which).
BOOL SetWindowPos(HWND hwnd, HWND insertAfter, int x, int y, int cx, int cy, UINT flags);
