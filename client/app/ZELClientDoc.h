#pragma once
// The client's single document. It holds no data: the material lives in the
// store that the main frame owns.

class CZELClientDoc {
public:
    bool OnNewDocument() { return true; }
};
