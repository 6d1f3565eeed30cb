/*
 * Writes a new job order file, either from fixed sample texts or from answers typed at prompts.
 * ProcessJobTemplate settles the file name first, because opening the file empties it, then has
 * the sections written in the order [ORDER], [LABEL], [SOURCES]. It writes the [ORDER] heading
 * itself in both modes, while WriteInteractive adds the other two headings to an interactive file.
 * A blank answer and the end of the input count alike, so a session cut short still runs through
 * to the last section.
 */
#include "job_template.h"

#include <sys/stat.h>

#include <cctype>
#include <cstdlib>
#include <ctime>

#include "batch_errors.h"

namespace qelnet_script {
namespace {

// Directories count as existing too. A failed stat counts as absent, so a path that cannot be
// reached is only reported later, when fopen fails.
bool Exists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

// Pads to three digits, so 7 gives JobOrder007.job, a name relative to the current directory.
std::string DefaultName(int number) {
  char name[32];
  std::snprintf(name, sizeof name, "JobOrder%03d.job", number);
  return name;
}

// One answer line (at most 829 characters) without its line end; false when
// the input has ended.
bool ReadAnswer(std::FILE* in, std::string* answer) {
  answer->clear();
  if (in == nullptr) return false;
  char line[830];
  if (std::fgets(line, sizeof line, in) == nullptr) return false;
  *answer = line;
  while (!answer->empty() && (answer->back() == '\n' || answer->back() == '\r')) answer->pop_back();
  return true;
}

// The format goes straight to printf and must hold exactly one %s. The prompt has no line end, so
// without the flush it could stay in the buffer while the program waits.
std::string Ask(std::FILE* in, const char* format, const char* key) {
  std::printf(format, key);
  std::fflush(stdout);
  std::string answer;
  ReadAnswer(in, &answer);
  return answer;
}

void WriteInteractive(std::FILE* out, std::FILE* in) {
  static const char* const kOrderKeys[] = {"Username",
                                           "Password",
                                           "Server",
                                           "Port",
                                           "SourceType",
                                           "DiscType",
                                           "VolumeName",
                                           "DiscSize",
                                           "WritingFlags",
                                           "WritingSpeed",
                                           "Quantity",
                                           "Label",
                                           "IgnoreInaccessibleFiles",
                                           "LocalServerLink"};
  bool audio = false;
  bool label = false;
  for (const char* key : kOrderKeys) {
    std::string answer = Ask(in, "Enter %s: ", key);
    const std::string k = key;
    if (k == "SourceType" && answer.empty()) answer = "*";
    if (k == "DiscType") {
      // Filled in before the blank test below, so this key is written even without an answer.
      // Upper-casing lets "cd-da" switch on the pause questions further down.
      if (answer.empty()) answer = "CD-ROM";
      for (char& c : answer) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      audio = answer == "CD-DA";
    }
    if (k == "Label") label = !answer.empty() && std::toupper(static_cast<unsigned char>(answer[0])) == 'Y';
    // A blank answer leaves the key out of the file altogether.
    if (answer.empty()) continue;
    // These four take bare numbers; the other values are strings, which the format wants in double
    // quotes.
    if (k == "Port" || k == "DiscSize" || k == "WritingSpeed" || k == "Quantity")
      std::fprintf(out, "%-22s = %s\n", key, answer.c_str());
    else std::fprintf(out, "%-22s = \"%s\"\n", key, answer.c_str());
  }

  std::fputs("\n\n[LABEL]\n", out);
  std::printf("\n");
  if (label) {
    for (const char* key : {"Image", "Text"}) {
      std::string answer = Ask(in, "Enter %s: ", key);
      if (!answer.empty()) std::fprintf(out, "%-18s = <Data: \"%s\">\n", key, answer.c_str());
    }
  }

  std::fputs("\n\n[SOURCES]\n", out);
  // One source per pass, all its tags on one line. A blank Src ends the list, and so does the end
  // of the input, which keeps the loop finite.
  for (;;) {
    std::printf("\n");
    std::string src = Ask(in, "Enter %s ", "Src:");
    if (src.empty()) {
      std::fputs("\n", out);
      break;
    }
    std::fprintf(out, "<%s \"%s\">", "Src:", src.c_str());
    std::string dir = Ask(in, "Enter %s ", "DestDir:");
    if (!dir.empty()) std::fprintf(out, "<%s \"%s\">", "DestDir:", dir.c_str());
    // DestDir and DestFile are alternatives, so the second is asked for only when the first was
    // left blank.
    if (dir.empty()) {
      std::string file = Ask(in, "Enter %s ", "DestFile:");
      if (!file.empty()) std::fprintf(out, "<%s \"%s\">", "DestFile:", file.c_str());
    }
    std::string iso = Ask(in, "Enter %s ", "DestISOName:");
    if (!iso.empty()) std::fprintf(out, "<%s \"%s\">", "DestISOName:", iso.c_str());
    if (audio) {
      std::string pause = Ask(in, "Enter %s ", "PauseLength:");
      if (pause.empty()) pause = "2";
      std::fprintf(out, "<%s %s>", "PauseLength:", pause.c_str());
    }
    std::fputs("\n", out);
  }
}

}  // namespace

int ProcessJobTemplate(const TemplateRequest& request, std::FILE* in) {
  std::string name = request.fileName;
  if (!name.empty()) {
    if (Exists(name) && !request.forced) {
      std::printf(
          "\n**Error: The specified Job Order File \"%s\" exists.\n"
          "         Please use -%c option to overwrite this Job Order File.\n\n",
          name.c_str(), 'F');
      return kTemplateExists;
    }
  } else {
    // Stops at the first free name: with 001 and 002 taken, it picks 003.
    for (int number = 1; number <= 998 && name.empty(); ++number)
      if (!Exists(DefaultName(number))) name = DefaultName(number);
    if (name.empty()) {
      if (!request.forced) {
        std::printf(
            "\n**Error: Maximum number of default Job Order Files exist.\n"
            "         Please use -%c option to overwrite a randomly selected default job order file.\n\n",
            'F');
        return kTemplateExists;
      }
      // Seeded from the clock so that runs do not all pick the same file; the remainder 0 to 998
      // plus 1 gives 001 to 999.
      std::srand(static_cast<unsigned>(std::time(nullptr)));
      name = DefaultName(1 + std::rand() % 999);
    }
  }

  std::FILE* out = std::fopen(name.c_str(), "w");
  if (out == nullptr) {
    std::printf("\n**Error: Failed to open file \"%s\" for writing.\n\n", name.c_str());
    return kCreateJobOrderFile;
  }
  if (!request.excludeComments) std::fputs(kTemplateComment, out);
  std::fputs("[ORDER]\n", out);
  if (request.interactive) {
    WriteInteractive(out, in);
  } else {
    std::fputs(kTemplateOrder, out);
    std::fputs("\n\n[LABEL]\n", out);
    std::fputs(kTemplateLabel, out);
    std::fputs("\n\n[SOURCES]\n", out);
    std::fputs(kTemplateSources, out);
  }
  std::fputs("\n\n", out);
  // The error flag stays set, so one test covers all the writes above. Buffered text may reach the
  // disk only in fclose, so its result counts as well.
  bool written = std::ferror(out) == 0;
  if (std::fclose(out) != 0) written = false;
  if (!written) {
    std::printf("\n**Error: Failed to open file \"%s\" for writing.\n\n", name.c_str());
    return kCreateJobOrderFile;
  }
  std::printf("\nJob Order File template \"%s\" has been created successfully.\n\n", name.c_str());
  return kOk;
}

}  // namespace qelnet_script
