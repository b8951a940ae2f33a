/*
 * Takes completion rows off the reply path. Add appends rows to a bounded deque under m_mutex and
 * wakes one background thread running Run. Run takes up to max_batch rows at a time, releases the
 * lock and hands them to WriteBatch, which alone touches the database. If the database refuses a
 * batch, WriteBatch retries it row by row. Rows not reached go back to the front of the queue, and
 * Run retries after a doubling pause. Stop sets m_stopping and joins the thread once the queue
 * drains or the grace time runs out; only then does it mark the writer stopped.
 */
#include "server/update-server/RecordWriter.h"

#include <algorithm>
#include <iostream>
#include <optional>
#include <stdexcept>
#include <utility>

CRecordWriter::CRecordWriter(std::unique_ptr<IRecordDatabase> database,
                             CRecordWriterOptions options, CLog log)
    : m_database(std::move(database)), m_options(options), m_log(std::move(log)) {
    // With either bound at zero, Run could never take a row, so such options are refused here.
    if (m_options.max_batch == 0 || m_options.max_queued == 0) {
        throw std::invalid_argument("record writer needs room for one row");
    }
    // The thread starts last, once every member it reads is initialised.
    m_thread = std::thread([this] { Run(); });
}

CRecordWriter::~CRecordWriter() {
    Stop();
}

// Run and Stop call this with m_mutex held, so a log callback that calls back into the writer
// would block on that mutex.
void CRecordWriter::Say(const std::string& line) const {
    if (m_log) {
        m_log(line);
    } else {
        std::cerr << "zel-update-server: " << line << "\n";
    }
}

bool CRecordWriter::Add(CCompletionRecord row) {
    {
        std::lock_guard lock(m_mutex);
        if (m_stopped) {
            ++m_counts.dropped;  // a call answered after the stop
            return false;
        }
        // Rows being written count against the bound. For example, with max_queued 100000, 1000
        // rows in flight and 99000 queued, the row is dropped.
        if (m_queue.size() + m_in_flight >= m_options.max_queued) {
            ++m_counts.dropped;
            ++m_dropped_unreported;
            return false;
        }
        m_queue.push_back(std::move(row));
    }
    m_wake.notify_one();
    return true;
}

void CRecordWriter::Stop() {
    {
        std::lock_guard lock(m_mutex);
        if (m_stopped) {
            return;
        }
        m_stopping = true;
    }
    // Whether Run is waiting for rows or pausing between retries, this wakes it so it can start
    // the grace time.
    m_wake.notify_one();
    if (m_thread.joinable()) {
        m_thread.join();
    }
    // m_stopped is set only after the join, so rows added while the thread drains are still queued
    // and written.
    std::lock_guard lock(m_mutex);
    m_stopped = true;
    if (m_dropped_unreported > 0) {
        Say(std::to_string(m_dropped_unreported) +
            " completion records were dropped: the record queue was full");
        m_dropped_unreported = 0;
    }
}

CRecordWriter::CCounts CRecordWriter::Counts() const {
    std::lock_guard lock(m_mutex);
    CCounts counts = m_counts;
    counts.queued = m_queue.size() + m_in_flight;
    return counts;
}

void CRecordWriter::Flush() {
    std::unique_lock lock(m_mutex);
    m_drained.wait(lock, [this] { return (m_queue.empty() && m_in_flight == 0) || m_stopped; });
}

CRecordWriter::CBatchOutcome CRecordWriter::WriteBatch(
    const std::vector<CCompletionRecord>& batch) {
    // Called without m_mutex; only this thread touches the database.
    CBatchOutcome outcome;
    // A failed connect leaves done at 0, so Run requeues the whole batch.
    if (!m_database->Connect(&outcome.error)) {
        return outcome;
    }
    std::string error;
    switch (m_database->Write(batch, &error)) {
        case IRecordDatabase::EWrite::kWritten:
            outcome.done = outcome.written = batch.size();
            outcome.reachable = true;
            return outcome;
        case IRecordDatabase::EWrite::kUnreachable:
            outcome.error = error;
            return outcome;
        case IRecordDatabase::EWrite::kRefused:
            break;
    }
    // One of the rows is not to the database's liking: each row on its own,
    // so that only the guilty ones are lost.
    std::string reason = error;
    outcome.reachable = true;
    for (const CCompletionRecord& row : batch) {
        // Each row is written alone, as a batch of one.
        const IRecordDatabase::EWrite written = m_database->Write({row}, &error);
        if (written == IRecordDatabase::EWrite::kUnreachable) {
            // The rest go back into the queue.
            outcome.reachable = false;
            outcome.error = error;
            break;
        }
        // done counts written and refused rows from the front. For example, if row 3 of 5 is
        // unreachable, done is 2 and Run requeues rows 3 to 5.
        ++outcome.done;
        if (written == IRecordDatabase::EWrite::kWritten) {
            ++outcome.written;
        } else {
            ++outcome.refused;
            reason = error;
        }
    }
    if (outcome.refused > 0) {
        Say(std::to_string(outcome.refused) + " completion records refused by " +
            m_database->Describe() + ": " + reason);
    }
    return outcome;
}

void CRecordWriter::Run() {
    using Clock = std::chrono::steady_clock;
    auto pause = m_options.first_retry;
    bool reported_down = false;
    std::optional<Clock::time_point> stop_by;
    std::unique_lock lock(m_mutex);
    for (;;) {
        m_wake.wait(lock, [this] { return m_stopping || !m_queue.empty(); });
        // The grace time starts on the first pass after the stop is asked, and is never moved
        // later.
        if (m_stopping && !stop_by) {
            stop_by = Clock::now() + m_options.stop_grace;
        }
        if (m_queue.empty()) {
            break;  // stopping, and everything is written
        }
        std::vector<CCompletionRecord> batch;
        // n is at least 1: the queue is not empty here, and the constructor refused max_batch 0.
        const size_t n = std::min(m_queue.size(), m_options.max_batch);
        batch.reserve(n);
        for (size_t i = 0; i < n; ++i) {
            batch.push_back(std::move(m_queue.front()));
            m_queue.pop_front();
        }
        // While the lock is released, m_in_flight keeps the batch visible to Add's bound, to
        // Counts and to Flush.
        m_in_flight = n;
        lock.unlock();
        const CBatchOutcome outcome = WriteBatch(batch);
        lock.lock();
        m_in_flight = 0;
        m_counts.written += outcome.written;
        m_counts.refused += outcome.refused;
        if (outcome.reachable) {
            pause = m_options.first_retry;
            if (reported_down) {
                Say("records go to " + m_database->Describe() + " again");
                reported_down = false;
            }
            if (m_dropped_unreported > 0) {
                Say(std::to_string(m_dropped_unreported) +
                    " completion records were dropped while the record queue was full (" +
                    std::to_string(m_options.max_queued) + " rows)");
                m_dropped_unreported = 0;
            }
            if (m_queue.empty()) {
                m_drained.notify_all();
            }
            continue;
        }
        // The database cannot be reached: what was not written goes back to
        // the front of the queue, in its order.
        m_queue.insert(
            m_queue.begin(),
            std::make_move_iterator(batch.begin() + static_cast<std::ptrdiff_t>(outcome.done)),
            std::make_move_iterator(batch.end()));
        if (!reported_down) {
            Say("cannot write records to " + m_database->Describe() + ": " + outcome.error +
                "; rows stay queued (" + std::to_string(m_queue.size()) +
                ") and are written when it is back");
            reported_down = true;
        }
        // Once the grace time is over, the unwritten rows are counted as dropped and the thread
        // ends.
        if (stop_by && Clock::now() >= *stop_by) {
            const size_t lost = m_queue.size();
            m_counts.dropped += lost;
            m_queue.clear();
            Say(std::to_string(lost) + " completion records lost: " + m_database->Describe() +
                " could not be reached before the stop");
            break;
        }
        auto wait = pause;
        if (stop_by) {
            wait = std::min(wait, std::chrono::duration_cast<std::chrono::milliseconds>(
                                      *stop_by - Clock::now()));
        }
        // A stop cuts the pause short once, to start its grace time.
        const bool had_stop = stop_by.has_value();
        // The predicate is true only for a stop asked after this pause began. A new row does not
        // end the pause.
        m_wake.wait_for(lock, wait, [&] { return m_stopping && !had_stop; });
        // With the default options, the pause goes 100, 200, 400 and so on up to 3200 ms, then
        // stays at 5000 ms.
        pause = std::min(pause * 2, m_options.last_retry);
    }
    // Wakes Flush waiters when the thread ends, whether the queue drained or was cleared.
    m_drained.notify_all();
}
