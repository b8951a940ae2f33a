/*
 * Every store test gets a private data home, its own table-structure registration and a message
 * recorder. SetUp builds these in order and TearDown undoes them in reverse. StoreFolder and
 * StorePath give the place where a CMaterialStore made during the test is expected to put its
 * file, and tests check the message boxes it raises through recorder.texts. MakeArticle and
 * MakeCategory build records ready for the table operators. NewsIds and SetAsideFiles read results
 * back in a form that compares directly with expected vectors.
 */
#pragma once
// A temporary data folder for the store: XDG_DATA_HOME points into it (and
// back afterwards) and the
// table structures are registered for the test's duration.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "client/store/MaterialStore.h"
#include "material/TableRecords.h"
#include "plinth/core/MessageBox.h"
#include "tests/support/MessageRecorder.h"
#include "tests/support/TempFolder.h"

using zel_test::CMessageRecorder;

class StoreFixture : public ::testing::Test {
protected:
    void SetUp() override {
        m_folder.emplace("zel-store-test");
        root = m_folder->Root().generic_string();
        m_data_home.emplace("XDG_DATA_HOME", root.c_str());
        // Registered only after XDG_DATA_HOME points at the new folder, and freed first in
        // TearDown, so the registration never outlives the folder.
        CTableStructMgr::Create(&CreateTableStruct);
    }
    void TearDown() override {
        CTableStructMgr::Free();
        // Reverse of SetUp: the variable is restored before the folder it named is deleted.
        m_data_home.reset();
        m_folder.reset();
    }
    std::string StoreFolder() const { return root + "/Common Files"; }
    std::string StorePath() const { return StoreFolder() + "/zozud.dll"; }

    // Held in optionals so SetUp and TearDown decide when they are made and destroyed, not the
    // fixture's constructor.
    std::optional<zel_test::CTempFolder> m_folder;
    std::optional<zel_test::CScopedEnv> m_data_home;
    std::string root;
    // Declared before presenterGuard, so the recorder is built before the guard that points at it
    // and destroyed after it.
    CMessageRecorder recorder;
    CScopedMessagePresenter presenterGuard{&recorder};
};

inline std::unique_ptr<CTableRecordFS_News> MakeArticle(std::string id, std::string class_id,
                                                        std::string date, std::string title,
                                                        std::string content = "<p>正文</p>") {
    auto p = std::make_unique<CTableRecordFS_News>();
    auto& r = *p;
    r.Init();
    r.m_NewsID.SetValue(id);
    r.m_ClassID.SetValue(class_id);
    // The date text must be one Parse accepts, as in "2024-03-01 08:00:00"; the result is
    // dereferenced at once.
    r.m_AddDate.m_value = *COleDateTime::Parse(date);
    r.m_Title.SetValue(title);
    r.m_Content.SetValue(content);
    return p;
}

inline std::unique_ptr<CTableRecordFS_NewsClass> MakeCategory(std::string id, std::string name,
                                                              std::string parent, int children) {
    auto p = std::make_unique<CTableRecordFS_NewsClass>();
    auto& r = *p;
    r.Init();
    r.m_ClassID.SetValue(id);
    r.m_ClassCName.SetValue(name);
    r.m_ParentID.SetValue(parent);
    r.m_ChildNum.SetValue(children);
    return p;
}

// The "NewsID" of every article record in the set, in order.
inline std::vector<std::string> NewsIds(const CDbRecordSet& set) {
    std::vector<std::string> ids;
    for (size_t i = 0; i < set.GetCount(); ++i) {
        auto* data = dynamic_cast<CStrData*>(set.GetAt(i)->GetDataByFieldName("NewsID"));
        // A record with no string NewsID field shows as "?", so the mismatch appears in the
        // comparison instead of stopping the test.
        ids.push_back(data ? data->GetValue() : "?");
    }
    return ids;
}

// Files in the folder whose name starts with "zozud.dll.damaged-" (stores
// set aside as damaged).
inline std::vector<std::string> SetAsideFiles(const std::string& folder) {
    std::vector<std::string> found;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        // Matches the file name alone, at the folder's top level only; subfolders are not
        // searched.
        if (entry.path().filename().generic_string().starts_with("zozud.dll.damaged-")) {
            found.push_back(entry.path().generic_string());
        }
    }
    return found;
}
