#pragma once
// The client tables that turn FileDataIDs into paths: "TextureFilePath.db2" and
// "ModelFilePath.db2", and "TextureFileData.db2" indexed by material resource id.
//
// Loaded once from a mounted game data store, then only read (lock-free, by any thread).

#include <cstdint>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "data/db2_file.h"

namespace qvt::host::mpq {
class MpqStore;
}

namespace qvt::host::db2 {

class Db2Store {
 public:
  struct PathRow {
    uint32_t fileDataId;  // the row id
    uint32_t pathOffset;  // in the table's string block
  };
  struct TexDataRow {
    uint32_t fileDataId;  // the row id: the texture
    uint32_t materialResourceId;
    uint32_t usage;
    uint32_t unused;
  };
  static_assert(sizeof(PathRow) == 8 && sizeof(TexDataRow) == 16);

  // A path table. In WDC2, 1SLC and WDC3 files a string value counts from the field's own
  // position in the file, so the path field must be named for the decoder to turn it into
  // an offset into the string block. Two layouts occur: ids in an id list with the path as
  // field 0, and an inline id as field 0 (which gets no slot) with the path as field 1. The
  // field that is not the path is either past the last field or the id field, and so is
  // passed over.
  class PathTable final : public features::db2::DB2Table<PathRow> {
   public:
    const uint32_t* StringColumns(uint32_t* count) const override;
  };

  // Loads the three tables and builds the material index. True when either path table has
  // rows. Not to be called while other threads read the store.
  bool Load(const mpq::MpqStore& store);

  // The path of a FileDataID: the texture path table first, then the model path table. A
  // row with an empty path resolves to "". False (out unchanged) when neither has the id.
  bool ResolveFile(uint32_t fileDataId, std::string& out) const;
  // The texture FileDataID for a material resource id: the first row with the wanted usage,
  // else the first with usage 2, else the first; 0 when the id is unknown.
  uint32_t MridToFdid(uint32_t mrid, uint32_t usage) const;
  // MridToFdid, then the texture path table alone.
  bool ResolveMaterial(uint32_t mrid, uint32_t usage, std::string& out) const;

  PathTable texPath;
  PathTable modelPath;
  features::db2::DB2Table<TexDataRow> texData;
  // Material resource id -> (usage, FileDataID) pairs in texture-data row order.
  std::unordered_map<uint32_t, std::vector<std::pair<uint32_t, uint32_t>>> mridIndex;
};

}  // namespace qvt::host::db2
