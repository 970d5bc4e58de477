#include "host/path_aliases.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qvt::host {
namespace {

struct AliasCase {
  const char* request;
  std::vector<std::string> aliases;
};

const AliasCase kCases[] = {
    // Several textures in one name; then the Collections forms of the whole name.
    {R"(Item\ObjectComponents\Shoulder\Pauldron;Spaulder.blp)",
     {R"(Item\ObjectComponents\Shoulder\Pauldron.blp)",
      R"(Item\ObjectComponents\Collections\Pauldron.blp)",
      R"(Item\ObjectComponents\Shoulder\Spaulder.blp)",
      R"(Item\ObjectComponents\Collections\Spaulder.blp)",
      R"(Item\ObjectComponents\Collections\Pauldron;Spaulder.blp)",
      R"(Item\ObjectComponents\Collection\Pauldron;Spaulder.blp)"}},
    // Blank and empty pieces give nothing; outside ObjectComponents no Collections form.
    {"Textures\\ ;\t;A;;B .tga", {R"(Textures\A.tga)", R"(Textures\B.tga)"}},
    // A ";" in a folder name is not looked at.
    {R"(World\a;b\Tex.blp)", {}},
    // The singular collection folder still gets family (a)'s Collections form, but no
    // family (c) forms.
    {R"(Item\ObjectComponents\Collection\Belt;Buckle.BLP)",
     {R"(Item\ObjectComponents\Collection\Belt.BLP)",
      R"(Item\ObjectComponents\Collections\Belt.BLP)",
      R"(Item\ObjectComponents\Collection\Buckle.BLP)",
      R"(Item\ObjectComponents\Collections\Buckle.BLP)"}},
    // Race and gender without the underscore: the variant walk, derived by hand.
    {R"(Item\ObjectComponents\Head\Helm_Plate_A_01_HuM.m2)",
     {R"(Item\ObjectComponents\Head\Helm_Plate_A_01_Hu_M.m2)",
      R"(Item\ObjectComponents\Head\Helm_Plate_A_01.m2)",
      R"(Item\ObjectComponents\Collections\Helm_Plate_A_01_HuM.m2)",
      R"(Item\ObjectComponents\Head\Helm_Plate_A_01_HuM.mdx)",
      R"(Item\ObjectComponents\Collections\Helm_Plate_A_01_Hu_M.m2)",
      R"(Item\ObjectComponents\Head\Helm_Plate_A_01_Hu_M.mdx)",
      R"(Item\ObjectComponents\Collections\Helm_Plate_A_01.m2)",
      R"(Item\ObjectComponents\Head\Helm_Plate_A_01.mdx)",
      R"(Item\ObjectComponents\Collections\Helm_Plate_A_01_HuM.mdx)",
      R"(Item\ObjectComponents\Collections\Helm_Plate_A_01_Hu_M.mdx)",
      R"(Item\ObjectComponents\Collections\Helm_Plate_A_01.mdx)"}},
    // With the underscore, from an .mdx; the swap back to the request is never listed.
    {R"(Item\ObjectComponents\Head\Helm_Hu_M.mdx)",
     {R"(Item\ObjectComponents\Head\Helm_HuM.mdx)",
      R"(Item\ObjectComponents\Head\Helm.mdx)",
      R"(Item\ObjectComponents\Collections\Helm_Hu_M.mdx)",
      R"(Item\ObjectComponents\Head\Helm_Hu_M.m2)",
      R"(Item\ObjectComponents\Collections\Helm_HuM.mdx)",
      R"(Item\ObjectComponents\Head\Helm_HuM.m2)",
      R"(Item\ObjectComponents\Collections\Helm.mdx)",
      R"(Item\ObjectComponents\Head\Helm.m2)",
      R"(Item\ObjectComponents\Collections\Helm_Hu_M.m2)",
      R"(Item\ObjectComponents\Collections\Helm_HuM.m2)",
      R"(Item\ObjectComponents\Collections\Helm.m2)"}},
    // Skin: race and gender before the level digits, which stay; no extension swap.
    {R"(Item\ObjectComponents\Head\Helm_A_HuF01.skin)",
     {R"(Item\ObjectComponents\Head\Helm_A_Hu_F01.skin)",
      R"(Item\ObjectComponents\Head\Helm_A01.skin)",
      R"(Item\ObjectComponents\Collections\Helm_A_HuF01.skin)",
      R"(Item\ObjectComponents\Collections\Helm_A_Hu_F01.skin)",
      R"(Item\ObjectComponents\Collections\Helm_A01.skin)"}},
    // The first and last letters as the race.
    {R"(Item\ObjectComponents\Head\Helm_ZaM.skin)",
     {R"(Item\ObjectComponents\Head\Helm_Za_M.skin)",
      R"(Item\ObjectComponents\Head\Helm.skin)",
      R"(Item\ObjectComponents\Collections\Helm_ZaM.skin)",
      R"(Item\ObjectComponents\Collections\Helm_Za_M.skin)",
      R"(Item\ObjectComponents\Collections\Helm.skin)"}},
    // Already in Collections: no Collections form, only the variants and swaps.
    {R"(Item\ObjectComponents\Collections\Boots_HuM.m2)",
     {R"(Item\ObjectComponents\Collections\Boots_Hu_M.m2)",
      R"(Item\ObjectComponents\Collections\Boots.m2)",
      R"(Item\ObjectComponents\Collections\Boots_HuM.mdx)",
      R"(Item\ObjectComponents\Collections\Boots_Hu_M.mdx)",
      R"(Item\ObjectComponents\Collections\Boots.mdx)"}},
    // Tails that miss one condition of either race-and-gender form by one character: only
    // the Collections form (and, for a model, the extension swap). Letters where the "_" and
    // the gender go:
    {R"(Item\ObjectComponents\Head\Robe_Abcd.m2)",
     {R"(Item\ObjectComponents\Collections\Robe_Abcd.m2)",
      R"(Item\ObjectComponents\Head\Robe_Abcd.mdx)",
      R"(Item\ObjectComponents\Collections\Robe_Abcd.mdx)"}},
    // The form "_Hu_M" with no "_" before the race,
    {R"(Item\ObjectComponents\Head\HelmXHu_M.skin)",
     {R"(Item\ObjectComponents\Collections\HelmXHu_M.skin)"}},
    // a digit for the race's first letter,
    {R"(Item\ObjectComponents\Head\Helm_1u_M.skin)",
     {R"(Item\ObjectComponents\Collections\Helm_1u_M.skin)"}},
    // a digit for its second,
    {R"(Item\ObjectComponents\Head\Helm_H1_M.skin)",
     {R"(Item\ObjectComponents\Collections\Helm_H1_M.skin)"}},
    // a letter for the "_" before the gender,
    {R"(Item\ObjectComponents\Head\Helm_HuxM.skin)",
     {R"(Item\ObjectComponents\Collections\Helm_HuxM.skin)"}},
    // no gender letter.
    {R"(Item\ObjectComponents\Head\Helm_Hu_X.skin)",
     {R"(Item\ObjectComponents\Collections\Helm_Hu_X.skin)"}},
    // The form "_HuM" with no "_" before the race,
    {R"(Item\ObjectComponents\Head\HelmXHuM.skin)",
     {R"(Item\ObjectComponents\Collections\HelmXHuM.skin)"}},
    // a digit for the race's first letter,
    {R"(Item\ObjectComponents\Head\Helm_1uM.skin)",
     {R"(Item\ObjectComponents\Collections\Helm_1uM.skin)"}},
    // a digit for its second,
    {R"(Item\ObjectComponents\Head\Helm_H1M.skin)",
     {R"(Item\ObjectComponents\Collections\Helm_H1M.skin)"}},
    // no gender letter.
    {R"(Item\ObjectComponents\Head\Helm_HuX.skin)",
     {R"(Item\ObjectComponents\Collections\Helm_HuX.skin)"}},
    // Race and gender must lie inside the file name.
    {R"(Item\ObjectComponents\_HuM\x.m2)",
     {R"(Item\ObjectComponents\Collections\x.m2)",
      R"(Item\ObjectComponents\_HuM\x.mdx)",
      R"(Item\ObjectComponents\Collections\x.mdx)"}},
    // Texture genders: unisex "u", other gender, genderless, replacement letters lower case.
    {R"(Item\TextureComponents\TorsoUpperTexture\Robe_A_01_Cl_M.blp)",
     {R"(Item\TextureComponents\TorsoUpperTexture\Robe_A_01_Cl_u.blp)",
      R"(Item\TextureComponents\TorsoUpperTexture\Robe_A_01_Cl_f.blp)",
      R"(Item\TextureComponents\TorsoUpperTexture\Robe_A_01_Cl.blp)"}},
    {R"(Item\TextureComponents\TorsoUpperTexture\Robe_U_M.blp)",
     {R"(Item\TextureComponents\TorsoUpperTexture\Robe_U.blp)",
      R"(Item\TextureComponents\TorsoUpperTexture\Robe_U_f.blp)"}},
    {R"(Item\TextureComponents\TorsoUpperTexture\Robe_u_02_f.tga)",
     {R"(Item\TextureComponents\TorsoUpperTexture\Robe_u_02.tga)",
      R"(Item\TextureComponents\TorsoUpperTexture\Robe_u_02_m.tga)"}},
    // "/" separators are recognised and kept, except in the inserted prefixes.
    {"Item/TextureComponents/LegLowerTexture/Pants_A_F.blp",
     {"Item/TextureComponents/LegLowerTexture/Pants_A_u.blp",
      "Item/TextureComponents/LegLowerTexture/Pants_A_m.blp",
      "Item/TextureComponents/LegLowerTexture/Pants_A.blp"}},
    {"item/objectcomponents/cape/Cape_A.tga",
     {R"(Item\ObjectComponents\Collections\Cape_A.tga)",
      R"(Item\ObjectComponents\Collection\Cape_A.tga)"}},
    // Nothing for names outside the item folders or with other extensions.
    {R"(World\Maps\Test\Test_32_48.adt)", {}},
    {R"(Item\ObjectComponents\Head\Helm.wmo)", {}},
    {"", {}},
};

TEST(PathAliases, GiveTheFullListInOrder) {
  for (const AliasCase& c : kCases) {
    EXPECT_EQ(BuildPathAliases(c.request), c.aliases) << c.request;
  }
}

TEST(PathAliases, AddUniqueAliasSkipsEmptyRequestAndDuplicates) {
  std::vector<std::string> list;
  AddUniqueAlias(list, "a.blp", "");
  AddUniqueAlias(list, "a.blp", "a.blp");
  AddUniqueAlias(list, "a.blp", "b.blp");
  AddUniqueAlias(list, "a.blp", "b.blp");
  AddUniqueAlias(list, "a.blp", "B.blp");  // another spelling is another name
  EXPECT_EQ(list, (std::vector<std::string>{"b.blp", "B.blp"}));
}

}  // namespace
}  // namespace qvt::host
