#include "client/store/MaterialStore.h"

int CMaterialStore::ImportPackage(const std::string& /*package_path*/, int* /*article_count*/) {
    return 0;
}
int CMaterialStore::ReplaceCategories(const CDbRecordSet& /*categories*/) {
    return 0;
}
int CMaterialStore::AddNewArticles(CDbRecordSet& /*articles*/) {
    return 0;
}
std::string CMaterialStore::RewriteContentLinks(std::string_view content) {
    return std::string(content);
}
