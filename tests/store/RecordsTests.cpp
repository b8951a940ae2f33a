// The table structures, record classes and their registration.

#include <gtest/gtest.h>

#include <memory>
#include <typeinfo>

#include "material/TableRecords.h"
#include "plinth/core/ObjCreator.h"

namespace {

// Names are matched exactly and case-sensitively: lower-case and upper-case variants, a leading or
// trailing space, the empty name and a name one letter short all give null, never the nearest
// table.
TEST(CreateTableStruct, MatchesExactNamesOnly) {
    struct Case {
        const char* name;
        const char* expected;  // table name of the structure, or null
    };
    const Case cases[] = {
        {"FS_News", "FS_News"},
        {"FS_NewsClass", "FS_NewsClass"},
        {"NewsHistory", "NewsHistory"},
        {"NewsHouse", "NewsHouse"},
        {"UpdateDataLog", "UpdateDataLog"},
        {"fs_news", nullptr},
        {"FS_NEWS", nullptr},
        {"FS_News ", nullptr},
        {" FS_News", nullptr},
        {"", nullptr},
        {"FS_New", nullptr},
    };
    for (const Case& c : cases) {
        // The structure is owned by the unique_ptr, so each one created in the loop is deleted
        // when its iteration ends.
        std::unique_ptr<CBaseTableStruct> s(CreateTableStruct(c.name));
        if (c.expected) {
            ASSERT_NE(s, nullptr) << c.name;
            EXPECT_EQ(s->GetTableName(), c.expected);
        } else {
            EXPECT_EQ(s, nullptr) << "'" << c.name << "'";
        }
    }
}

TEST(CreateTableStruct, FieldListsInColumnOrderWithKeyFirst) {
    struct Field {
        const char* name;
        int type;
        int size;
    };
    struct Case {
        const char* table;
        std::vector<Field> fields;
    };
    // Type codes and sizes are compared as the plain integers the fields report. The numbers are
    // listed per table in column order.
    const Case cases[] = {
        {"FS_News",
         {{"NewsID", 200, 50},
          {"ClassID", 200, 50},
          {"AddDate", 7, 0},
          {"Title", 200, 100},
          {"Content", 201, 0}}},
        {"FS_NewsClass",
         {{"ClassID", 200, 50},
          {"ClassCName", 200, 50},
          {"ParentID", 200, 50},
          {"ChildNum", 3, 0}}},
        {"NewsHistory", {{"NewsID", 200, 50}, {"Title", 200, 100}, {"BrowseDate", 7, 100}}},
        {"NewsHouse", {{"NewsID", 200, 50}, {"Title", 200, 100}, {"HouseDate", 7, 0}}},
        {"UpdateDataLog", {{"ComputerID", 200, 40}, {"BoxType", 2, 0}, {"UpdateDataTime", 7, 0}}},
    };
    for (const Case& c : cases) {
        std::unique_ptr<CBaseTableStruct> s(CreateTableStruct(c.table));
        const auto& fields = s->GetFields();
        ASSERT_EQ(fields.size(), c.fields.size()) << c.table;
        for (size_t i = 0; i < fields.size(); ++i) {
            EXPECT_EQ(fields[i]->GetName(), c.fields[i].name) << c.table;
            EXPECT_EQ(fields[i]->GetType(), c.fields[i].type) << c.fields[i].name;
            EXPECT_EQ(fields[i]->GetSize(), c.fields[i].size) << c.fields[i].name;
            // Only index 0 may report IsKey, so each table has exactly one key field, and it is
            // its first column.
            EXPECT_EQ(fields[i]->IsKey(), i == 0) << c.fields[i].name;
        }
    }
}

TEST(RecordRegistration, EachClassRegisteredOnceDuringStaticInitialisation) {
    // Each of the first five counters belongs to one record class and must already read 1 when the
    // test starts. Registration therefore happened once, during static initialisation, before any
    // test ran.
    const int* counters = GetRecordRegistrationCounters();
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(counters[i], 1) << i;
    }
    const int calls = CObjCreator::RegistrationCount();
    // Two further explicit calls must leave the creator's registration count where it was, so
    // registering the classes again adds nothing.
    RegisterRecordClasses();
    RegisterRecordClasses();
    EXPECT_EQ(CObjCreator::RegistrationCount(), calls);

    struct Case {
        const char* class_name;
        const char* table;
    };
    const Case cases[] = {{"CTableRecordFS_News", "FS_News"},
                          {"CTableRecordFS_NewsClass", "FS_NewsClass"},
                          {"CTableRecordNewsHistory", "NewsHistory"},
                          {"CTableRecordNewsHouse", "NewsHouse"},
                          {"CTableRecordUpdateDataLog", "UpdateDataLog"}};
    for (const Case& c : cases) {
        std::unique_ptr<CBaseTableRecord> record(
            static_cast<CBaseTableRecord*>(CObjCreator::CreateObj(c.class_name)));
        ASSERT_NE(record, nullptr) << c.class_name;
        EXPECT_EQ(record->Qel_GetClassName(), c.class_name);
        EXPECT_EQ(record->GetTableName(), c.table);
        // typeid on the dereferenced polymorphic objects compares dynamic types, so CreateRecord
        // must build the same concrete class and not just a base record.
        std::unique_ptr<CBaseFormatRecord> copy(record->CreateRecord());
        EXPECT_EQ(typeid(*copy), typeid(*record));
    }
    // A name that was never registered yields null instead of a default object.
    EXPECT_EQ(CObjCreator::CreateObj("CTableRecordUnknown"), nullptr);
}

TEST(FormatRecord, AppendsMembersInFieldOrderAfterTheBaseEntries) {
    CTableRecordFS_News news;
    std::vector<CBaseDbData*> base_only;
    // Calling the base version explicitly measures how many entries the base contributes, so the
    // checks below do not depend on that number.
    news.CBaseTableRecord::FormatRecord(base_only);

    // A null entry placed first shows that FormatRecord appends to the list rather than clearing
    // it.
    std::vector<CBaseDbData*> data = {nullptr};  // an entry already in the list stays
    news.FormatRecord(data);
    // The expected length is 1 for the pre-existing entry, plus the base entries, plus the 5
    // FS_News members. With, say, 2 base entries, the members start at index 3.
    ASSERT_EQ(data.size(), 1 + base_only.size() + 5);
    EXPECT_EQ(data[0], nullptr);
    const size_t first = 1 + base_only.size();
    EXPECT_EQ(data[first + 0], &news.m_NewsID);
    EXPECT_EQ(data[first + 1], &news.m_ClassID);
    EXPECT_EQ(data[first + 2], &news.m_AddDate);
    EXPECT_EQ(data[first + 3], &news.m_Title);
    EXPECT_EQ(data[first + 4], &news.m_Content);

    CTableRecordFS_NewsClass category;
    std::vector<CBaseDbData*> cdata;
    category.FormatRecord(cdata);
    // FS_NewsClass has four columns, so its list is the base entries plus 4, ending with the last
    // column's member.
    ASSERT_EQ(cdata.size(), base_only.size() + 4);
    EXPECT_EQ(cdata.back(), &category.m_ChildNum);
}

}  // namespace
