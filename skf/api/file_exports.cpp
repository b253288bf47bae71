// File family: tokencore's listing, reading and writing of application files (tokenbase's
// are in skf/legacy).
#include "skf/api/export_util.h"
#include "skf/api/file_data.h"
#include "skf/api/file_table.h"
#include "skf/api/variant.h"

extern "C" {

ULONG DEVAPI SKF_EnumFiles(HAPPLICATION hApplication, LPSTR szFileList, ULONG *pulSize) {
  return RunExport("SKF_EnumFiles", [&]() -> ULONG {
    const ApplicationHandle *app = LiveApplication(hApplication);
    if (!app) return SAR_INVALIDHANDLEERR;
    // The table is read only once the handle and pulSize have passed their checks.
    if (!pulSize) return SAR_INVALIDPARAMERR;
    FileTable table;
    if (!SelectFileArea(app->hDev, app->AppId) || !ReadFileTable(app->hDev, table)) {
      return SAR_FAIL;
    }
    // CopyFileNames fills szFileList and *pulSize from the table and gives the export's result.
    return CopyFileNames(table, szFileList, pulSize);
  });
}

ULONG DEVAPI SKF_ReadFile(HAPPLICATION hApplication, LPSTR szFileName, ULONG ulOffset, ULONG ulSize,
                          BYTE *pbOutData, ULONG *pulOutLen) {
  return RunExport("SKF_ReadFile", [&]() -> ULONG {
    AppFile file;
    // Whether pulOutLen is set is passed to FindAppFile, which reports the parameter error along
    // with the lookup result.
    const ULONG found = FindAppFile(hApplication, szFileName, pulOutLen != nullptr, file);
    if (found != SAR_OK) return found;
    // The read is bounded by the record's FileLen; ReadFileData checks the offset and size against
    // it.
    return ReadFileData(file.app->hDev, file.index, file.Record().FileLen(), ulOffset, ulSize,
                        pbOutData, pulOutLen);
  });
}

ULONG DEVAPI SKF_WriteFile(HAPPLICATION hApplication, LPSTR szFileName, ULONG ulOffset,
                           BYTE *pbData, ULONG ulSize) {
  return RunExport("SKF_WriteFile", [&]() -> ULONG {
    AppFile file;
    const ULONG found = FindAppFile(hApplication, szFileName, pbData != nullptr, file);
    if (found != SAR_OK) return found;
    // An offset equal to FileLen passes this check; only an offset beyond it is refused.
    if (file.Record().FileLen() < ulOffset) return SAR_FILEERR;
    const ULONG written =
        WriteFileData(file.app->hDev, file.table, file.index, ulOffset, pbData, ulSize);
    // The notice goes out whatever WriteFileData returned.
    FileTablesChanged();  // the record's DataEnd
    return written;
  });
}

}  // extern "C"
