// The texts of the job order template: the comment block that documents the
// job order file format, the sample [ORDER] lines and the commented examples
// of the [LABEL] and [SOURCES] sections.
#include "job_template.h"

namespace qelnet_script {

// Raw string, so quotes and backslashes stand as they will appear in the file, and only the
// closing parenthesis followed by TPL and a quote ends it. Each line starts with a semicolon,
// which makes the whole block a comment by its own rules; a new line needs one too. The defaults
// given for Port, WritingSpeed and Quantity (3700, 0 and 1) equal the initial values in
// JobOrderOptions and must change with them. The header included above declares the array extern;
// without that, a const array would be local to this source and ProcessJobTemplate could not link
// to it.
const char kTemplateComment[] =
    R"TPL(;----------------------------------------------------------------------------------------------------
;----------------------------------------------------------------------------------------------------
; Job Order File format:
;     ** Comments must begin with semicolon (;) or pound (#).
;     ** Strings must be enclosed in double quotation marks ("").
;----------------------------------------------------------------------------------------------------
;----------------------------------------------------------------------------------------------------
;
;        [ORDER] is a tag to indicate the Job order section.
;
;        Username = "string"
;             Username of login information. An alphanumerical character string that can include
;             symbol characters, but no spaces.
;
;        Password = "string"
;             Password of login information. An alphanumerical character string that can include
;             symbol characters, but no spaces.
;
;        Server = "string"
;             IP address or name of server. An alphanumerical character string that can include
;             symbol characters, but no spaces.
;
;        Port = number
;             Server port number. Default = 3700
;
;        VolumeName = "string"
;             A text string of alphanumerical characters that will be used as the disc volume name.
;
;        SourceType = "CDI" | "ISO" | "NRG" | "*"
;             CDI : Disc image file
;             ISO : Data image file
;             NRG : Disc image file
;             * : Data files (Default)
;
;        DiscType = "CD-ROM" | "CD-DA" | "DVD"
;             CD-ROM : Data CD (Default)
;             CD-DA : Digital Audio CD
;             DVD : Data/Audio/Video DVD
;
;        DiscSize = number
;             Maximum number of blocks a disc can store.
;             360000 : CD
;             2304000 : DVD
;
;        WritingFlags = "string"
;             Flags for specific writing functions. WritingFlags are composed of one or more flags.
;             WritingFlags can only have at most one flag from each group, but can be from multiple
;             groups at the same time.
;                  Group-1 flags: { o | b | q# }
;                       o = Optimize speed.
;                       b = Boost speed.
;                       q# = Maximize quality, where # is 0 to 4 laser power.
;                  Group-2 flags: { r | t }
;                       r = RAW mode.
;                       t = TAO write.
;                  Group-3 flags: { w }
;                       w = R-W (CD+G).
;                  Group-4 flags: { p }
;                       p = PQ.
;                  Group-5 flags: { c }
;                       c = CD-TEXT.
;                  Group-6 flags: { v }
;                       v = Verify.
;                  Group-7 flags: { g }
;                       g  =  Add post-gap (2 second pause between audio tracks).
;                  Group-8 flags: { n }
;                       n  =  Leave the disc open.
;                  Group-9 flags: { D }
;                       D  =  UDF file-system only.
;
;        WritingSpeed = number
;             Specifies the CD or DVD writing speed. Default = 0.
;
;        Quantity = number
;             Specifies the number of discs to be replicated. The value 0 can be used to specify an
;             automatic number of copies allowing the autoloader to use all available media.
;             Default = 1.
;
;        Label = "Y"|"N"
;             Y: Indicates there is a label to be printed on the disc.
;             N: Indicates there is not a label to be printed on the disc (Default).
;
;        IgnoreInaccessibleFiles = "Y"|"N"
;             Y: Ignores inaccessible file(s).
;             N: Does not ignore inaccessible file(s), displays error, and terminates
;                qelnet (Default).
;
;        LocalServerLink = "Y"|"N"
;             Y: Sends symbolic links pointing to source content rather than sending full content.
;                Allowed only when qelnet is used on a system also running the server.
;             N: Sends full content to the server (Default).
;
;----------------------------------------------------------------------------------------------------
;
;        [LABEL] is a tag to indicate the Job label section.
;
;        Image = <Data: "Path\ImageFileName[.BMP | .JPG | .JPEG | .PRN]">
;                A text string of alphanumerical characters specifying an absolute or relative path
;                and/or an image file (whether a BMP, JPEG, or PRN).
;
;        Text = <Data: "String">
;                A string of alphanumerical characters.
;
;----------------------------------------------------------------------------------------------------
;
;        [SOURCES] is a tag to indicate the Job sources section.
;
;        <Src: "[URL][\\ServerName\][Path\][filename]">
;               [<DestDir: "LongPathName"> | <DestFile: "[LongPathName\]LongNewFileName">]
;               [<DestISOName: "[ShortPathName\]ShortNewFileName"]
;
;             Src: A source file or directory name must be specified, regardless of DiscType. If
;                  the source is a directory on FTP or HTTP, it must end with a back-slash ("\") or
;                  a forward-slash ("/") depending on the current operating system.
;
;             DestDir: Optional destination directory. The root directory ("\") will be used by
;                  default. You don't need to specify DestDir if the DiscType is CD-DA.
;
;             DestFile: Optional destination file, but if specified it must contained a filename.
;                  If the source is a directory, the DestFile option will be ignored.
;
;             DestISOName: Optional short ISO-9660 name for use of disc without Joliet or UDF file-
;                  systems.
;
;             NOTE: For audio tracks, the <DestDir:> and <DestFile:> and <DestISOName:> options can
;                  be omitted. All audio tracks are placed under the destination's root. Supported
;                  file types for audio tracks include mp3 (.MP3), WAVE (.WAV), and Windows Media
;                  Audio (.WMA).
;
;                  For data files and/or folders, <DestDir:> or <DestFile:> must be specified.
;
;----------------------------------------------------------------------------------------------------
;----------------------------------------------------------------------------------------------------
)TPL";

// Live sample values, not comments, so a template used unedited carries them as its settings. The
// [ORDER] heading is absent because ProcessJobTemplate has already written it. The fourteen keys
// and their order are the same as in WriteInteractive, and a key added to one belongs in the
// other. Port, DiscSize, WritingSpeed and Quantity are bare numbers there as well, the rest quoted
// strings. The equals signs line up at the longest key, IgnoreInaccessibleFiles with 23 letters;
// the interactive writer pads to 22, so there that key pushes its sign one column to the right.
// Label is "N" to agree with the label examples, which are all commented out.
const char kTemplateOrder[] = R"TPL(Username                = "john"
Password                = "pswd"
Server                  = "server1"
Port                    = 3700
SourceType              = "*"
DiscType                = "CD-ROM"
VolumeName              = "Release 1"
DiscSize                = 360000
WritingFlags            = ""
WritingSpeed            = 8
Quantity                = 1
Label                   = "N"
IgnoreInaccessibleFiles = "N"
LocalServerLink         = "N"
)TPL";

// Each line with text starts with a pound sign, the second comment mark of the format, so the
// section holds no active entry until the user removes one. The first two lines show the syntax,
// where the square brackets and bars list the possible extensions and are not meant to be typed;
// the lines under the example heading show complete values. The Data form is the one
// WriteInteractive produces from the Image and Text answers, so a change to the syntax has to be
// made in both. When an entry is activated, the sample Label = "N" in kTemplateOrder has to become
// "Y" to announce it.
const char kTemplateLabel[] = R"TPL(#Image      = <Data: "Path\ImageFile[.BMP | .JPG | .JPEG | .PRN]">
#Text       = <Data: "String">

#LABELS EXAMPLE:
#Image      = <Data: "C:\Logo.bmp">
#Text       = <Data: "Release Candidate 1">
)TPL";

// Commented out line by line as well, so a fresh template names no source and the user has to add
// at least one for there to be anything to write. The first four lines give the syntax for a local
// path, FTP, HTTP and a network share; optional tags stand in square brackets. No line has both
// DestDir and DestFile, just as WriteInteractive asks for the second only without the first. The
// examples show the difference: DataText_1.txt gets a folder and a new name through DestFile
// "\Dir1\Text_1.txt", whereas DataText_2.txt gets only a folder through DestDir "\Dir1\Dir2". The
// tag names, colons included, must match those in WriteInteractive.
const char kTemplateSources[] =
    R"TPL(#<Src: "Path\File"> [<DestFile: "[LongPathName\]LongFileName">] [<DestISOName: "[ShortPathName\]ShortFileName">]
#<Src: "ftp://Path/File"> [<DestFile: "[LongPathName\]LongFileName">] [<DestISOName: "[ShortPathName\]ShortFileName">]
#<Src: "http://Path/File"> [<DestDir: "LongPathName">] [<DestISOName: "ShortPathName">]
#<Src: "\\system\Path\File"> [<DestDir: "LongPathName">] [<DestISOName: "ShortPathName">]

#SOURCES EXAMPLE:
#<Src: "C:\Texts\RootText_1.txt"> <DestFile: "Long Text File.txt"> <DestISOName: "Short.txt">
#<Src: "C:\Texts\My Documents"> <DestDir: "\My Documents"> <DestISOName: "\Docs">
#<Src: "C:\Texts\DataText_1.txt"> <DestFile: "\Dir1\Text_1.txt">
#<Src: "C:\Texts\DataText_2.txt"> <DestDir: "\Dir1\Dir2">
)TPL";

}  // namespace qelnet_script
