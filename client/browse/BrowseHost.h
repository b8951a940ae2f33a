#pragma once
// What the browsing windows need of the navigation view that holds them: the
// store (fetched at every use, never kept) and the category side bar.

class CMaterialStore;
class QString;

class IBrowseHost {
public:
    virtual ~IBrowseHost() = default;
    // The connected store, or null before start-up has handed it over.
    virtual CMaterialStore* GetStore() const = 0;
    // Shows the category side bar when hidden, hides it when shown.
    virtual void ToggleClassBar() = 0;
    // Shows a web address that a link of an article leads to, as the web
    // page commands show theirs.
    virtual void OpenLink(const QString& address) = 0;
};
