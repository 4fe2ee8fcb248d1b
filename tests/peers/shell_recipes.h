// The README's shell recipes, as the tests that run them read them.
#pragma once

#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

namespace peers {

struct ShellRecipe {
  std::string Title;  // its comment line, without the "# "
  std::string Script;
};

// The recipes of the section under `heading` (a "## " line) of the Markdown file at `path`, in
// order: each comment line of the section's sh blocks begins a recipe, whose script is the
// non-empty lines after it.
inline std::vector<ShellRecipe> shellRecipes(const std::filesystem::path& path,
                                             std::string_view heading) {
  std::ifstream text(path);
  std::vector<ShellRecipe> recipes;
  bool inSection = false;
  bool inBlock = false;
  std::string line;
  while (std::getline(text, line)) {
    if (!inBlock && line.starts_with("## ")) inSection = line == heading;
    if (!inSection) continue;
    if (line.starts_with("```")) {
      inBlock = !inBlock && line == "```sh";
      continue;
    }
    if (!inBlock) continue;
    if (line.starts_with("# ")) {
      recipes.push_back({line.substr(2), {}});
    } else if (!recipes.empty() && !line.empty()) {
      recipes.back().Script += line + "\n";
    }
  }
  return recipes;
}

}  // namespace peers
