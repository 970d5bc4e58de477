/*
 * Builds the ordered alternative names under which a requested item texture or model may be found.
 * BuildPathAliases lowers the request once and runs four families in a fixed order, all appending
 * to one list through uniqueness checks. A name therefore keeps the place of the family that first
 * produced it. Tests read the lowered form, while each alias is cut from the request's own text,
 * so its casing survives except where a letter is written in.
 */
#include "host/path_aliases.h"

#include <algorithm>
#include <cstddef>

#include "formats/ascii.h"

namespace qvt::host {
namespace {

// The lower-case prefixes are only compared with lowered text. The two mixed-case ones are only
// written into new aliases, so a collection alias carries that spelling whatever the request's
// case.
constexpr std::string_view kObjectComponents = "item\\objectcomponents\\";
constexpr std::string_view kCollectionsLower = "item\\objectcomponents\\collections\\";
constexpr std::string_view kCollectionLower = "item\\objectcomponents\\collection\\";
constexpr std::string_view kTextureComponents = "item\\texturecomponents\\";
constexpr std::string_view kCollectionsPrefix = "Item\\ObjectComponents\\Collections\\";
constexpr std::string_view kCollectionPrefix = "Item\\ObjectComponents\\Collection\\";

// Every test runs on this form: "/" as "\", ASCII letters in lower case. It has the
// request's length, so positions carry over to the request's own text.
using modern::assets::common::LoweredGamePath;

bool IsLetter(char lowered) { return lowered >= 'a' && lowered <= 'z'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsGender(char lowered) { return lowered == 'm' || lowered == 'f'; }

bool IsTextureName(std::string_view lowered) {
  return lowered.ends_with(".blp") || lowered.ends_with(".tga");
}

// Index just past the last separator of either kind, 0 when there is none: "a\b.blp" gives 2.
size_t FileNameStart(std::string_view text) {
  const size_t separator = text.find_last_of("\\/");
  return separator == std::string_view::npos ? 0 : separator + 1;
}

// Under "Item\ObjectComponents\" but not already in one of the shared collection folders.
bool IsUncollectedObjectComponent(std::string_view lowered) {
  return lowered.starts_with(kObjectComponents) && !lowered.starts_with(kCollectionsLower) &&
         !lowered.starts_with(kCollectionLower);
}

// The part of a path after its category folder ("Item\ObjectComponents\<category>\"), when
// it holds a file name with an extension; empty otherwise.
std::string_view RestAfterCategory(std::string_view text, std::string_view lowered) {
  // The category ends at the first backslash after the prefix, and the rest may still hold
  // folders: "Item\ObjectComponents\Head\Helm_01.blp" gives "Helm_01.blp". A last dot at or before
  // the name's first character gives empty.
  const size_t slash = lowered.find('\\', kObjectComponents.size());
  if (slash == std::string_view::npos || slash + 1 >= text.size()) return {};
  const size_t dot = text.rfind('.');
  if (dot == std::string_view::npos || dot <= slash + 1) return {};
  return text.substr(slash + 1);
}

std::string Concat(std::string_view a, std::string_view b, std::string_view c = {}) {
  std::string joined;
  joined.reserve(a.size() + b.size() + c.size());
  joined.append(a).append(b).append(c);
  return joined;
}

// Only spaces and tabs count; an all-blank piece becomes empty and the caller skips it.
std::string_view TrimBlanks(std::string_view text) {
  const size_t first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  const size_t last = text.find_last_not_of(" \t");
  return text.substr(first, last - first + 1);
}

// (a) "dir\a;b;c.blp": each listed texture on its own, in the same folder and, for object
// components, in the Collections folder.
void AppendMultiTextureAliases(std::vector<std::string>& aliases, std::string_view request,
                               std::string_view lowered) {
  if (!IsTextureName(lowered)) return;
  const size_t dot = request.rfind('.');
  const size_t nameStart = FileNameStart(request);
  // The semicolon is sought only in the file name and must come before the extension's dot, so one
  // in a folder yields nothing.
  const size_t semicolon = request.find(';', nameStart);
  if (semicolon == std::string_view::npos || semicolon >= dot) return;
  const std::string_view dir = request.substr(0, nameStart);
  const std::string_view ext = request.substr(dot);
  const bool objectComponent =
      lowered.starts_with(kObjectComponents) && !lowered.starts_with(kCollectionsLower);
  // Example: "Item\ObjectComponents\Cape\a; b.blp" gives "...\Cape\a.blp",
  // "Item\ObjectComponents\Collections\a.blp", "...\Cape\b.blp", then "...\Collections\b.blp".
  std::string_view list = request.substr(nameStart, dot - nameStart);
  while (true) {
    const size_t cut = list.find(';');
    const std::string_view piece = TrimBlanks(list.substr(0, cut));
    if (!piece.empty()) {
      AddUniqueAlias(aliases, request, Concat(dir, piece, ext));
      if (objectComponent) AddUniqueAlias(aliases, request, Concat(kCollectionsPrefix, piece, ext));
    }
    if (cut == std::string_view::npos) break;
    list.remove_prefix(cut + 1);
  }
}

// (c) an object-component texture in its category folder may live in a collection folder.
void AppendTextureCollectionAliases(std::vector<std::string>& aliases, std::string_view request,
                                    std::string_view lowered) {
  // Both collection spellings are tried, the plural first; a request already in either folder gets
  // none.
  if (!IsUncollectedObjectComponent(lowered) || !IsTextureName(lowered)) return;
  const std::string_view rest = RestAfterCategory(request, lowered);
  if (rest.empty()) return;
  AddUniqueAlias(aliases, request, Concat(kCollectionsPrefix, rest));
  AddUniqueAlias(aliases, request, Concat(kCollectionPrefix, rest));
}

// (d) "..._M.blp" / "..._F.blp" texture components: the unisex, other-gender and genderless
// spellings.
void AppendTextureGenderAliases(std::vector<std::string>& aliases, std::string_view request,
                                std::string_view lowered) {
  if (!lowered.starts_with(kTextureComponents) || !IsTextureName(lowered)) return;
  const size_t dot = request.rfind('.');
  // IsTextureName guarantees a dot, and dot < 2 keeps dot - 2 inside the name; only a final "_m"
  // or "_f" qualifies.
  if (dot < 2 || lowered[dot - 2] != '_' || !IsGender(lowered[dot - 1])) return;
  const size_t gender = dot - 1;
  const std::string stripped = Concat(request.substr(0, dot - 2), request.substr(dot));
  const std::string_view stem = lowered.substr(0, dot - 2);
  // A stem already marked unisex (ending "_u", or "_u_" then only digits) has the genderless name
  // as its unisex form: "Cloth_U_M.blp" yields "Cloth_U.blp", then "Cloth_U_f.blp"; the third
  // alias repeats the first and is dropped.
  bool keepUnisex = stem.ends_with("_u");
  if (!keepUnisex) {
    const size_t unisex = stem.rfind("_u_");
    keepUnisex = unisex != std::string_view::npos &&
                 std::all_of(stem.begin() + static_cast<std::ptrdiff_t>(unisex + 3), stem.end(), IsDigit);
  }
  auto withGender = [&](char letter) {
    std::string alias(request);
    alias[gender] = letter;
    return alias;
  };
  // Otherwise the gender letter is replaced, always in lower case: "Plate_TU_F.blp" gives
  // "Plate_TU_u.blp", "Plate_TU_m.blp", then "Plate_TU.blp".
  AddUniqueAlias(aliases, request, keepUnisex ? stripped : withGender('u'));
  AddUniqueAlias(aliases, request, withGender(lowered[gender] == 'm' ? 'f' : 'm'));
  AddUniqueAlias(aliases, request, stripped);
}

bool Contains(const std::vector<std::string>& list, std::string_view name) {
  return std::find(list.begin(), list.end(), name) != list.end();
}

}  // namespace

// Names compare byte for byte, so a spelling differing only in case stays a separate alias.
void AddUniqueAlias(std::vector<std::string>& aliases, std::string_view request, std::string alias) {
  if (alias.empty() || alias == request || Contains(aliases, alias)) return;
  aliases.push_back(std::move(alias));
}

void AppendObjectComponentRaceGenderAliases(std::vector<std::string>& aliases,
                                            std::string_view request) {
  const std::string lowered = LoweredGamePath(request);
  if (!lowered.starts_with(kObjectComponents)) return;
  const bool skin = lowered.ends_with(".skin");
  if (!lowered.ends_with(".m2") && !lowered.ends_with(".mdx") && !skin) return;

  const size_t dot = request.rfind('.');
  size_t stemEnd = dot;
  // Skin files carry a two-digit level of detail after the model's own name.
  if (skin && dot >= 2 && IsDigit(lowered[dot - 1]) && IsDigit(lowered[dot - 2])) stemEnd = dot - 2;
  const size_t nameStart = FileNameStart(lowered);

  // The request seeds the worklist, so the loop below rewrites it too. A name some earlier family
  // already listed is neither added again nor put on the worklist, so it is not rewritten here.
  std::vector<std::string> variants{std::string(request)};
  auto add = [&](std::string name) {
    if (name.empty() || name == request || Contains(variants, name) || Contains(aliases, name)) return;
    variants.push_back(name);
    aliases.push_back(std::move(name));
  };
  auto without = [&](size_t from, size_t count) {
    return Concat(request.substr(0, from), request.substr(from + count));
  };

  // "_Hu_M" and "_HuM": the other spelling, then the name without race and gender.
  if (stemEnd >= nameStart + 5) {
    const std::string_view tail = std::string_view(lowered).substr(stemEnd - 5, 5);
    if (tail[0] == '_' && IsLetter(tail[1]) && IsLetter(tail[2]) && tail[3] == '_' && IsGender(tail[4])) {
      add(without(stemEnd - 2, 1));
      add(without(stemEnd - 5, 5));
    }
  }
  if (stemEnd >= nameStart + 4) {
    const std::string_view tail = std::string_view(lowered).substr(stemEnd - 4, 4);
    if (tail[0] == '_' && IsLetter(tail[1]) && IsLetter(tail[2]) && IsGender(tail[3])) {
      add(Concat(request.substr(0, stemEnd - 1), "_", request.substr(stemEnd - 1)));
      add(without(stemEnd - 4, 4));
    }
  }

  // The list grows while it is walked, so it is walked by index and each name copied out.
  for (size_t i = 0; i < variants.size(); ++i) {
    const std::string variant = variants[i];
    const std::string variantLowered = LoweredGamePath(variant);
    // Each variant gets its Collections form before its extension swap. A swapped name joins the
    // worklist and later gets its own Collections form, while swapping back finds a listed name,
    // so the walk ends. Skin files are never swapped.
    if (IsUncollectedObjectComponent(variantLowered)) {
      const std::string_view rest = RestAfterCategory(variant, variantLowered);
      if (!rest.empty()) add(Concat(kCollectionsPrefix, rest));
    }
    const size_t variantDot = variant.rfind('.');
    if (variantDot != std::string::npos && variantLowered.ends_with(".m2")) {
      add(Concat(std::string_view(variant).substr(0, variantDot), ".mdx"));
    } else if (variant.size() > 3 && variantLowered.ends_with(".mdx")) {
      add(Concat(std::string_view(variant).substr(0, variantDot), ".m2"));
    }
  }
}

// These calls fix the try order, split textures first.
std::vector<std::string> BuildPathAliases(std::string_view request) {
  const std::string lowered = LoweredGamePath(request);
  std::vector<std::string> aliases;
  AppendMultiTextureAliases(aliases, request, lowered);
  AppendObjectComponentRaceGenderAliases(aliases, request);
  AppendTextureCollectionAliases(aliases, request, lowered);
  AppendTextureGenderAliases(aliases, request, lowered);
  return aliases;
}

}  // namespace qvt::host
