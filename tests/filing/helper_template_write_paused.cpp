// Another run of the application saving the client-folder template, killed by the test between
// its temporary file and the rename.

#include "filing/client_folder_template_model.h"
#include "paused_write.h"

int main() {
  paused_write::PausingFileApi pausing;
  zorva_storage_runtime::write_managed_json(QString::fromLatin1(client_folder_template_model::TEMPLATE_FILE_NAME),
                                            boost::json::object{{"version", 1}, {"subfolders", boost::json::array{"Actes"}}},
                                            {.file_api = &pausing});
  return 1;
}
