// Creating and deleting application files: tokencore's exports (tokenbase's are in skf/legacy).
// Each tells tokenbase's processes that the file table changed once it was written.
#include "skf/api/create_rights.h"
#include "skf/api/export_util.h"
#include "skf/api/file_table.h"
#include "skf/api/variant.h"
#include "skf/card/files.h"

namespace {

// Returns the index of the first record that is not allocated, or -1 when all kFileRecordCount
// records are allocated.
int FreeRecord(FileTable &table) {
  for (std::size_t i = 0; i < kFileRecordCount; ++i) {
    if (!FileRecordView{FileRecord(table, i)}.Allocated()) return static_cast<int>(i);
  }
  return -1;
}

// The data EF of record `i`: created, or after one failure deleted and created again.
bool CreateDataEf(DEVHANDLE device, std::uint32_t i, ULONG size) {
  // The EF gets kFileSlack bytes beyond the requested size; the sum is narrowed to int for the
  // card call.
  const int ef_size = static_cast<int>(size + kFileSlack);
  // A first failure is retried once, after deleting any data EF at this index; true only when both
  // the delete and the second create succeed.
  if (QX_CreateDataFile(device, i, ef_size) == 0) return true;
  return QX_DeleteDataFile(device, static_cast<int>(i)) == 0 &&
         QX_CreateDataFile(device, i, ef_size) == 0;
}

}  // namespace

extern "C" {

ULONG DEVAPI SKF_CreateFile(HAPPLICATION hApplication, LPSTR szFileName, ULONG ulFileSize,
                            ULONG ulReadRights, ULONG ulWriteRights) {
  return RunExport("SKF_CreateFile", [&]() -> ULONG {
    // The name, the handle, the size limit and the create rights are all checked before the card
    // is touched.
    if (!FileNameOk(szFileName)) return SAR_INVALIDPARAMERR;
    const ApplicationHandle *app = AsApplication(hApplication);
    if (!app) return SAR_INVALIDHANDLEERR;
    if (ulFileSize > kFileSizeMax) return SAR_FAIL;
    if (!app->hDev) return SAR_INVALIDHANDLEERR;
    const ULONG rights = CheckCreateRights(*app);
    if (rights != SAR_OK) return rights;
    FileTable table;
    // The file area is selected before the table is read; either failing gives SAR_FAIL.
    if (QX_SelectFileArea(app->hDev) != 0 || !ReadFileTable(app->hDev, table)) return SAR_FAIL;
    // A duplicate name is refused before any record or EF is changed.
    if (FindFile(table, szFileName) >= 0) return SAR_FILE_ALREADY_EXIST;
    bool created = false;
    // A reusable record comes first; only when there is none is a free record taken and a new data
    // EF created, which `created` notes.
    int i = ReusableRecord(table, ulFileSize);
    if (i < 0) {
      i = FreeRecord(table);
      if (i < 0) return SAR_NO_ROOM;
      if (!CreateDataEf(app->hDev, static_cast<std::uint32_t>(i), ulFileSize)) return SAR_FAIL;
      created = true;
    }
    // The file table EF is selected again so that WriteImage does not land in the data EF that
    // CreateDataEf may have left current.
    if (!SelectEf(app->hDev, kFileTableEf)) return SAR_FAIL;
    const auto record = FileRecord(table, static_cast<std::size_t>(i));
    FillFileRecord(record, szFileName, ulReadRights, ulWriteRights);
    // Only a newly created EF records its length; a reused record keeps its FileLen.
    if (created) PutU32(record, kFileLen, ulFileSize);
    const bool written = WriteImage(app->hDev, table);
    // Tokenbase's processes are told of the change whether or not the write succeeded.
    FileTablesChanged();
    return written ? SAR_OK : SAR_FAIL;
  });
}

ULONG DEVAPI SKF_DeleteFile(HAPPLICATION hApplication, LPSTR szFileName) {
  return RunExport("SKF_DeleteFile", [&]() -> ULONG {
    if (!FileNameOk(szFileName)) return SAR_INVALIDPARAMERR;
    const ApplicationHandle *app = AsApplication(hApplication);
    if (!app || !app->hDev) return SAR_INVALIDHANDLEERR;
    const ULONG rights = CheckCreateRights(*app);
    if (rights != SAR_OK) return rights;
    if (QX_SelectFileArea(app->hDev) != 0) return SAR_FAIL;
    FileTable table;
    std::size_t i = 0;
    const ULONG found = LookupFile(app->hDev, app->AppId, szFileName, table, &i);
    if (found != SAR_OK) return found;
    // A negative result fails with the table untouched; a result of 1 leaves the record marked
    // allocated, and any other result frees it.
    const int deleted = QX_DeleteDataFile(app->hDev, static_cast<int>(i));
    if (deleted < 0) return SAR_FAIL;
    // The file table EF is still the current EF: the data EF was not selected.
    const auto record = FileRecord(table, i);
    record[kFileExist] = 0;
    record[kFileAllocated] = deleted == 1 ? 1 : 0;
    // DataEnd goes back to 0, so a later reuse of the record starts with no data.
    PutU32(record, kDataEnd, 0);
    const bool written = WriteImage(app->hDev, table);
    FileTablesChanged();
    return written ? SAR_OK : SAR_FAIL;
  });
}

}  // extern "C"
