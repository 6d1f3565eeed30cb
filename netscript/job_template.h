// Writing a job order template: the documented comment block, the sample
// [ORDER] values and commented [LABEL] and [SOURCES] examples, or with the
// interactive switch the answers read from standard input.
#pragma once

#include <cstdio>
#include <string>

namespace qelnet_script {

extern const char kTemplateComment[];
extern const char kTemplateOrder[];
extern const char kTemplateLabel[];
extern const char kTemplateSources[];

struct TemplateRequest {
  std::string fileName;  // empty: the first free default name
  bool forced = false;   // overwrite an existing file
  bool excludeComments = false;
  bool interactive = false;
};

// Chooses the file, writes the template and prints the outcome; returns 0,
// 49 (the file exists / every default name is taken) or 289 (cannot be
// created). Answers of the interactive mode come from `in`.
int ProcessJobTemplate(const TemplateRequest& request, std::FILE* in);

}  // namespace qelnet_script
