// Each header goes out first with its sizes and CRC still unknown, then the
// data as it is made; the header is written again in its place at the end.
// Its length doesn't depend on those fields, so nothing else moves.
//
// Compressed data can only be judged once it is complete: when it is no
// smaller than the content, the output is cut back to the data's start and
// the file is read a second time and stored.  That second reading must give
// the same bytes as the first.
//
// The work is a queue of steps in output order.  Reading a file queues one
// step per segment, whose compression runs on the pool meanwhile (a file of
// several segments is read by those tasks themselves), and one that ends
// the entry; the steps are carried out, waiting for their segment where
// they have one, whenever the queue holds too much.  With the read-back
// check on, a written segment whose last byte is in the file goes back to
// the pool to be read and decoded on its own (writer/segment_check.h).
//
// Directories, links and small files take a shorter way: gathered into
// runs of about RUN_BYTES, each run is one task that opens, reads and
// compresses its files and makes all its entries' bytes, headers final, in
// one buffer; its step writes the buffer, gives the warnings of the files
// left out and the first error in its place.  Each file of a run is read
// whole and closed before it is compressed, so a run holds no descriptor
// while it waits to be written, and a stored file is kept from the one
// reading rather than read again.
#include "pack/entry_builder.h"

#include <sys/resource.h>

#include <algorithm>
#include <cstring>
#include <exception>
#include <random>
#include <vector>

#include "zuk/format/crc32.h"
#include "zuk/format/garble.h"
#include "zuk/format/header_encode.h"
#include "zuk/format/held_header.h"
#include "zuk/format/large_size.h"
#include "zuk/format/layout.h"
#include "zuk/format/unix_metadata.h"

#include "zuk/format/crc32_combine.h"
#include "pack/entry_reading.h"
#include "writer/segment_check.h"
#include "writer/segments.h"

namespace pack {

namespace {

using namespace zuk::format;
constexpr std::size_t READ_PIECE = 256 * 1024;
// Steps queued at most: a few per segment in flight, but each entry among
// them holds its file open (and has at least two steps), so they stay within
// half the descriptors the process may open, however many threads there are.
constexpr std::size_t MAX_STEPS_PER_SEGMENT = 2;
constexpr std::size_t MIN_STEPS = 16;
constexpr std::size_t MAX_OPEN_FILES = 256;
constexpr std::size_t CHECK_BATCH = zuk::MIN_SEGMENT_SIZE;
// Files of this size or less, as the walk saw them, go into runs.  A run is
// sent to the pool once its files hold RUN_BYTES, each entry counting
// RUN_ENTRY_COST besides (a run of empty files or directories ends too);
// the runs read ahead of writing hold RUNS_AHEAD_PER_THREAD runs' worth
// per thread at most.
constexpr std::uint64_t SMALL_FILE = zuk::MIN_SEGMENT_SIZE;
constexpr std::size_t RUN_BYTES = 512 * 1024;
constexpr std::size_t RUN_ENTRY_COST = 512;
constexpr std::size_t RUNS_AHEAD_PER_THREAD = 3;
// A file of a run whose content is longer than this (it grew since the
// walk, or is a pseudo-file) is left to the writing thread, which reads it
// in pieces.
constexpr std::size_t RUN_READ_LIMIT = 4 << 20;

std::size_t open_files() {
    std::size_t open_files = MAX_OPEN_FILES;
    struct rlimit limit {};
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY)
        open_files = std::clamp<std::size_t>(static_cast<std::size_t>(limit.rlim_cur) / 2, 4, MAX_OPEN_FILES);
    return open_files;
}

std::size_t max_steps(std::size_t max_segments) {
    return std::min(MAX_STEPS_PER_SEGMENT * max_segments + MIN_STEPS, 2 * open_files());
}

// Runs queued at most: a thread making one holds up to three descriptors
// (the directory it keeps, the one above while it opens that, the file),
// so that all of them together take a few of the descriptors the entries
// leave.
std::size_t max_batches() { return std::max<std::size_t>(1, open_files() / 8); }

// A fresh modifier per entry, so that two entries with the same start don't
// show the same garbled bytes.
std::uint8_t random_modifier() {
    static std::random_device device;
    return static_cast<std::uint8_t>(device());
}

// The item's Unix metadata extension: its kind, all of its mode, its exact
// time and for a link what it is made from.
zuk::Bytes unix_extension(const SourceItem& item) {
    UnixMetadata m;
    m.kind = item.is_directory    ? UnixKind::directory
             : item.is_symlink    ? UnixKind::symlink
             : item.is_hard_link  ? UnixKind::hard_link
                                  : UnixKind::file;
    m.flags = item.linked ? UNIX_FLAG_LINKED : 0;
    m.mode = item.info.mode;
    m.mtime_seconds = item.info.mtime;
    m.mtime_nanoseconds = item.info.mtime_nanoseconds;
    if (item.link.size() > UNIX_SYMLINK_MAX) throw Failure(item.disk_path + ": the link is too long to store");
    m.link_length = static_cast<std::uint16_t>(item.link.size());
    std::memcpy(m.link, item.link.data(), item.link.size());
    zuk::Bytes data(UNIX_METADATA_MAX_SIZE);
    data.resize(encode_unix_metadata(m, data.data()));
    if (data.empty()) throw Failure(item.disk_path + ": its Unix metadata can't be stored");
    return data;
}

// The entry's data into memory, garbled as DataSink garbles it.
class BufferSink : public zuk::ByteSink {
public:
    BufferSink(zuk::Bytes& to, const std::string& password, std::uint8_t modifier)
        : to_(to), password_(password), modifier_(modifier) {}

    void write(const std::uint8_t* data, std::size_t size) override {
        const std::size_t at = to_.size();
        to_.insert(to_.end(), data, data + size);
        if (!password_.empty()) zuk::format::garble(to_.data() + at, size, password_, modifier_, written);
        written += size;
    }

    std::uint64_t written = 0;

private:
    zuk::Bytes& to_;
    const std::string& password_;
    std::uint8_t modifier_;
};

void append(zuk::Bytes& to, const zuk::Bytes& bytes) { to.insert(to.end(), bytes.begin(), bytes.end()); }

// An entry's header as it is written: the format's value and the extended
// headers behind it.  Its sizes and CRC-32 are set when it is encoded: the
// header written first is only a placeholder of the same length.
struct HeaderToWrite {
    zuk::format::HeldHeader fields;
    std::vector<zuk::Bytes> extended;

    zuk::Bytes bytes() const { return zuk::format::encode_header(fields, extended); }
};

// The header's bytes with these sizes and CRC-32.
zuk::Bytes encoded(HeaderToWrite h, std::uint64_t compressed, std::uint64_t original, std::uint32_t crc) {
    h.fields.compressed_size = compressed;
    h.fields.original_size = original;
    h.fields.file_crc = crc;
    return h.bytes();
}

// A symbolic link as a binary file holding its target, or a hard link's
// later name as an empty file: what a reader without the extension writes.
EntrySizes write_link_entry(zuk::Bytes& out, const SourceItem& item, HeaderToWrite& h) {
    const zuk::Bytes data = item.is_symlink ? zuk::Bytes(item.link.begin(), item.link.end()) : zuk::Bytes{};
    h.fields.file_type = TYPE_BINARY;
    h.fields.method = METHOD_STORED;
    h.fields.file_mode = ATTR_ARCHIVE;
    const auto size = static_cast<std::uint32_t>(data.size());
    append(out, encoded(h, size, size, zuk::crc32(data)));
    append(out, data);
    EntrySizes sizes;
    sizes.original_size = size;
    sizes.stored_size = size;
    return sizes;
}

// The fields every entry's header has: the name, the time and, unless left
// out, the Unix metadata extension.
HeaderToWrite base_header(const SourceItem& item, const EntrySettings& settings) {
    HeaderToWrite h{zuk::new_header(item.stored_name), {}};
    h.fields.host_os = HOST_MSDOS;
    h.fields.timestamp = item.timestamp;
    if (settings.unix_metadata) h.extended.push_back(unix_extension(item));
    return h;
}

HeaderToWrite file_header(const SourceItem& item, const EntrySettings& settings) {
    HeaderToWrite h = base_header(item, settings);
    h.fields.file_type = item.text ? TYPE_TEXT : TYPE_BINARY;
    // Read-only is the one attribute a Linux file carries over; directories
    // never get it (it would mean nothing to MS-DOS).
    h.fields.file_mode = ATTR_ARCHIVE | (item.info.owner_writable ? 0 : ATTR_READ_ONLY);
    if (!settings.password.empty()) {
        h.fields.flags |= FLAG_GARBLED;
        h.fields.garble_modifier = random_modifier();
    }
    return h;
}

void write_directory(zuk::Bytes& out, const SourceItem& item, const EntrySettings& settings) {
    // No data and no password: a directory can always be made.
    HeaderToWrite h = base_header(item, settings);
    h.fields.file_type = TYPE_DIRECTORY;
    h.fields.file_mode = ATTR_DIRECTORY;
    append(out, encoded(h, 0, 0, zuk::crc32(nullptr, 0)));
}

// A file of a run whose content came to more than RUN_READ_LIMIT bytes.
struct TooLongForRun {};

[[noreturn]] void changed(const SourceItem& item) {
    throw Failure(item.disk_path + " changed while it was being packed");
}

zuk::Bytes large_extension(const LargeSize& sizes) {
    zuk::Bytes data(LARGE_SIZE_DATA_SIZE);
    data.resize(encode_large_size(sizes, data.data()));
    return data;
}

}  // namespace

// One segment of a file's content, with the dictionary before it: read by
// the main thread, or by the task that compresses it, straight from the file.
struct EntryWriter::Segment {
    // Read by the main thread: the dictionary, then the segment's bytes,
    // given back once compressed.
    std::vector<std::uint8_t> input;
    std::size_t dictionary = 0;
    // Or read by the task: the entry whose file holds it, and where it starts.
    std::shared_ptr<Entry> source;
    std::uint64_t offset = 0;
    std::size_t length = 0;  // the segment's bytes, once it is complete
    // Made by the pool:
    std::vector<std::uint8_t> window;  // a copy of the dictionary, for the check
    zuk::EncodedSegment result;
    std::uint32_t crc = 0;
    std::exception_ptr error;
    bool done = false;

    std::size_t size() const { return length; }
    // Set as it is written:
    zuk::SegmentSpan span;
};

// A file entry between its first and its last step.
struct EntryWriter::Entry {
    Entry(const SourceItem& source, const EntrySettings& settings)
        : item(source), file(open_file(source)), header(file_header(source, settings)),
          large(needs_large_size(file.size_at_open(), 0)) {
        // The header is written before the data and rewritten after it at
        // the same length: a file of 2^31 bytes or more gets room for its
        // large-size extension from the start.
        if (large) header.extended.push_back(large_extension({}));
    }

    // A file of a tree from the directory that listed it; one the command
    // line names by its path.
    static FileReader open_file(const SourceItem& source) {
        if (source.directory) return FileReader(source.disk_path, source.directory, source.name, source.info);
        return FileReader(source.disk_path, source.follow);
    }

    const SourceItem& item;
    FileReader file;
    HeaderToWrite header;
    bool large = false;  // its header holds the large-size extension, the last extended header
    std::uint64_t header_at = 0;
    std::uint64_t data_at = 0;
    std::unique_ptr<DataSink> sink;
    std::unique_ptr<zuk::SegmentJoiner> joiner;
    Content content;         // of the segments written so far
    bool given_up = false;   // the compressed data is already too long: it will be stored
    // The read-back check, when on: the entry's record, the bits written so
    // far, and the segments written whose last byte is still to come.
    std::shared_ptr<CheckedData> check;
    std::uint64_t bits = 0;
    std::deque<std::shared_ptr<Segment>> unchecked;
};

// A run of entries, made on the pool into one buffer in archive order.
struct EntryWriter::Batch {
    struct Item {
        const SourceItem* source = nullptr;
        Done done;
        HeaderToWrite header;  // a file's, made as it was added
        // Made on the pool: the entry's bytes in `bytes` from `begin` to
        // `end`, its data from `data_at`.
        std::size_t begin = 0;
        std::size_t data_at = 0;
        std::size_t end = 0;
        EntrySizes sizes;
        bool compressed = false;
        Content content;
        // With the read-back check: the compressed segments, spans from the
        // data's start.
        std::vector<std::shared_ptr<Segment>> segments;
        std::string warning;       // left out, with this warning
        std::exception_ptr error;  // the run fails here
        bool serial = false;       // too long for the run: packed when its turn comes
    };
    std::vector<Item> items;
    std::size_t weight = 0;  // the files' sizes, as the walk saw them, and RUN_ENTRY_COST each
    zuk::Bytes bytes;
    std::exception_ptr error;  // out of memory, say, outside any entry
    bool done = false;
};

EntryWriter::EntryWriter(TempOutput& out, const EntrySettings& settings)
    : out_(out), settings_(settings), max_segments_(2 * static_cast<std::size_t>(settings.threads)),
      max_steps_(max_steps(max_segments_)),
      max_batch_bytes_(RUNS_AHEAD_PER_THREAD * RUN_BYTES * std::max<std::size_t>(settings.threads, 1)),
      max_batches_(max_batches()),
      pool_(settings.threads > 1 ? settings.threads : 0) {}

EntryWriter::~EntryWriter() = default;

void EntryWriter::queue(Step step) {
    if (step.segment) ++segments_queued_;
    steps_.push_back(std::move(step));
    try {
        while (segments_queued_ > max_segments_ || steps_.size() > max_steps_ ||
               batch_bytes_ahead_ > max_batch_bytes_ || batches_queued_ > max_batches_)
            write_next();
    } catch (...) {
        writing_failed_ = true;
        throw;
    }
}

void EntryWriter::write_next() {
    Step step = std::move(steps_.front());
    steps_.pop_front();
    if (step.segment) {
        --segments_queued_;
        std::unique_lock<std::mutex> lock(done_mutex_);
        done_signal_.wait(lock, [&] { return step.segment->done; });
        if (step.segment->error) std::rethrow_exception(step.segment->error);
    }
    if (step.batch) {
        std::unique_lock<std::mutex> lock(done_mutex_);
        done_signal_.wait(lock, [&] { return step.batch->done; });
    }
    step.write();
}

void EntryWriter::finish() {
    close_batch();
    while (!steps_.empty()) write_next();
    wait_for_checks();
}

std::vector<CheckedData> EntryWriter::checked() const {
    std::vector<CheckedData> all;
    all.reserve(checked_.size());
    for (const std::shared_ptr<CheckedData>& c : checked_) all.push_back(*c);
    return all;
}

void EntryWriter::wait_for_checks() {
    submit_checks();
    std::unique_lock<std::mutex> lock(done_mutex_);
    done_signal_.wait(lock, [this] { return checks_running_ == 0; });
}

void EntryWriter::check_written(Entry& e) {
    while (!e.unchecked.empty()) {
        const std::shared_ptr<Segment>& s = e.unchecked.front();
        if (s->span.first_byte() + s->span.byte_count() > e.joiner->bytes_out()) return;
        check_segment(e, s);
        e.unchecked.pop_front();
    }
}

// The checks go to the pool in batches of at least CHECK_BATCH bytes of
// content: a segment of a long file alone, the entries of small files
// together, so that each task is worth waking a thread for.
void EntryWriter::check_segment(const Entry& e, std::shared_ptr<Segment> segment) {
    check_segment(e.check, e.data_at, e.header.fields.garble_modifier, std::move(segment));
}

void EntryWriter::check_segment(const std::shared_ptr<CheckedData>& record, std::uint64_t data_at,
                                std::uint8_t modifier, std::shared_ptr<Segment> segment) {
    batch_bytes_ += segment->size();
    batch_.push_back({std::move(segment), record, data_at, modifier});
    if (batch_bytes_ >= CHECK_BATCH) submit_checks();
}

// On the pool: each segment's bytes read back from the output, ungarbled
// and decoded on their own; the entry's record keeps the worst verdict.
void EntryWriter::submit_checks() {
    if (batch_.empty()) return;
    {
        std::lock_guard<std::mutex> lock(done_mutex_);
        ++checks_running_;
    }
    pool_.submit([this, batch = std::move(batch_)] {
        thread_local std::unique_ptr<zuk::format::Decoder> decoder;
        thread_local std::vector<std::uint8_t> bytes;
        std::vector<std::pair<zuk::SegmentVerdict, std::string>> found;
        for (const PendingCheck& c : batch) {
            const Segment& s = *c.segment;
            zuk::SegmentVerdict verdict = zuk::SegmentVerdict::good;
            std::string fault;
            try {
                if (!decoder) decoder = std::make_unique<zuk::format::Decoder>();
                const std::size_t n = s.span.byte_count();
                if (bytes.size() < n) bytes.resize(n);
                out_.read_at(c.data_at + s.span.first_byte(), bytes.data(), n);
                zuk::format::garble(bytes.data(), n, settings_.password, c.modifier, s.span.first_byte());
                zuk::SegmentContent content;
                content.size = s.size();
                content.crc = s.crc;
                content.before = s.window.data();
                content.before_size = s.window.size();
                verdict = zuk::check_segment(bytes.data(), s.span, content, *decoder);
            } catch (const std::exception& x) {
                fault = x.what();
            }
            found.emplace_back(verdict, std::move(fault));
        }
        std::lock_guard<std::mutex> lock(done_mutex_);
        for (std::size_t i = 0; i < batch.size(); ++i) {
            CheckedData& record = *batch[i].record;
            if (record.fault.empty()) record.fault = std::move(found[i].second);
            record.verdict = std::max(record.verdict, found[i].first);
        }
        --checks_running_;
        done_signal_.notify_all();
    });
    batch_.clear();
    batch_bytes_ = 0;
}

// A segment that its task reads, piece by piece into a buffer that each
// thread keeps for all its segments (the encoder holds what it needs), so
// that a thread's memory stays small and is touched afresh only once.
void EntryWriter::compress_from_file(Segment& segment, const zuk::EncoderOptions& options, bool keep_window) {
    constexpr std::size_t PIECE = 128 * 1024;
    thread_local std::vector<std::uint8_t> buffer;
    const FileReader& file = segment.source->file;
    auto read = [&](std::uint64_t at, std::size_t n) {
        if (buffer.size() < n) buffer.resize(std::max(n, PIECE));
        // Shorter than when it was opened: the file changed.
        if (file.read_at(at, buffer.data(), n) != n) changed(segment.source->item);
        return buffer.data();
    };
    segment.dictionary = static_cast<std::size_t>(std::min<std::uint64_t>(zuk::DICTIONARY_SIZE, segment.offset));
    const std::uint8_t* dictionary = read(segment.offset - segment.dictionary, segment.dictionary);
    if (keep_window) segment.window.assign(dictionary, dictionary + segment.dictionary);
    zuk::SegmentEncoder encoder(segment.length, dictionary, segment.dictionary, options);
    std::uint32_t crc = zuk::format::CRC_PRESET;
    for (std::size_t done = 0; done < segment.length;) {
        const std::size_t n = std::min(PIECE, segment.length - done);
        const std::uint8_t* piece = read(segment.offset + done, n);
        crc = zuk::format::crc_update(crc, piece, n);
        encoder.feed(piece, n);
        done += n;
    }
    segment.crc = crc ^ zuk::format::CRC_PRESET;
    segment.result = encoder.finish();
}

std::shared_ptr<EntryWriter::Segment> EntryWriter::compress(std::shared_ptr<Segment> segment) {
    zuk::EncoderOptions options;
    options.level = settings_.level;
    pool_.submit([this, segment, options] {
        try {
            if (segment->source) {
                compress_from_file(*segment, options, settings_.verify);
            } else {
                std::uint8_t* data = segment->input.data() + segment->dictionary;
                segment->crc = zuk::crc32(data, segment->size());
                segment->result = zuk::encode_segment(data, segment->size(), segment->dictionary, options);
                if (settings_.verify) segment->window.assign(segment->input.data(), data);
                std::vector<std::uint8_t>().swap(segment->input);
            }
        } catch (...) {
            segment->error = std::current_exception();
        }
        std::lock_guard<std::mutex> lock(done_mutex_);
        segment->done = true;
        done_signal_.notify_all();
    });
    return segment;
}

void EntryWriter::add(const SourceItem& item, Done done) {
    if (failed_in_turn_) return;  // nothing after it is written
    if (batched(item)) {
        add_to_batch(item, std::move(done));
        return;
    }
    close_batch();
    if (settings_.level > 0) {
        // What goes wrong with this entry here, while earlier ones still
        // wait to be written, is told in its turn, after their messages.
        try {
            add_compressed(item, std::move(done));
        } catch (...) {
            if (writing_failed_) throw;
            failed_in_turn_ = true;
            queue({nullptr, [error = std::current_exception()] { std::rethrow_exception(error); }});
        }
        return;
    }
    // Stored: read and written at once, after what is queued before it.
    finish();
    if (const std::shared_ptr<Entry> entry = open(item)) end_entry(*entry, done);
}

std::shared_ptr<EntryWriter::Entry> EntryWriter::open(const SourceItem& item) {
    try {
        return std::make_shared<Entry>(item, settings_);
    } catch (const Failure& e) {
        if (!settings_.ignore_failed_read || item.follow) throw;
        warn(e.what());
        return nullptr;
    }
}

void EntryWriter::add_compressed(const SourceItem& item, Done done) {
    std::shared_ptr<Entry> entry;
    try {
        entry = std::make_shared<Entry>(item, settings_);
    } catch (const Failure& e) {
        if (!settings_.ignore_failed_read || item.follow) throw;
        queue({nullptr, [text = std::string(e.what())] { warn(text); }});
        return;
    }
    queue({nullptr, [this, entry] {
               Entry& e = *entry;
               open_segments(e);
               if (settings_.verify) e.check = std::make_shared<CheckedData>();
           }});

    // The cuts follow the size the file had when opened: what the entry
    // holds, unless it changes while it is read.
    const std::size_t step = zuk::segment_size(entry->file.size_at_open());
    auto fresh = [step](const Segment* before) {
        auto s = std::make_shared<Segment>();
        s->input.reserve(zuk::DICTIONARY_SIZE + step);
        if (before != nullptr) {
            s->dictionary = std::min(zuk::DICTIONARY_SIZE, before->input.size());
            s->input.assign(before->input.end() - static_cast<std::ptrdiff_t>(s->dictionary), before->input.end());
        }
        return s;
    };
    // Compressed data as long as the file was when opened can't be smaller
    // than the content: the segments after that point are not written.
    const std::uint64_t bound = entry->file.size_at_open();
    auto write_segment = [this, entry, bound](const std::shared_ptr<Segment>& s) {
        queue({compress(s), [this, entry, s, bound] {
                   Entry& e = *entry;
                   e.content.crc = crc32_combine(e.content.crc, s->crc, s->size());
                   e.content.size += s->size();
                   if (!e.given_up) {
                       e.joiner->append(s->result);
                       if (e.check) {
                           s->span.first_bit = e.bits;
                           e.bits += s->result.bits;
                           s->span.end_bit = e.bits;
                           e.unchecked.push_back(s);
                           check_written(e);
                       }
                   }
                   if (e.sink->written >= bound) e.given_up = true;
                   s->result = {};
               }});
    };

    // A file of several segments is read by the tasks that compress them,
    // side by side; the size it had when opened is what they read, and a
    // file that changes meanwhile is refused at the end.  A text file's
    // content is not its bytes, and a shorter file is read here: of a
    // pseudo-file only a reading shows what it holds.
    if (!item.text && bound > step) {
        if (bound > MAX_ENTRY_SIZE)
            throw Failure(item.disk_path + " has grown past the largest size an entry can hold");
        pool_.start(static_cast<std::size_t>((bound + step - 1) / step));
        for (std::uint64_t at = 0; at < bound; at += step) {
            auto s = std::make_shared<Segment>();
            s->source = entry;
            s->offset = at;
            s->length = static_cast<std::size_t>(std::min<std::uint64_t>(step, bound - at));
            advance_progress(at + s->length);
            write_segment(s);
        }
        queue({nullptr, [this, entry, done] { end_entry(*entry, done); }});
        return;
    }

    std::vector<std::uint8_t> buffer(READ_PIECE);
    std::shared_ptr<Segment> segment = fresh(nullptr);
    auto filled = [](const Segment& s) { return s.input.size() - s.dictionary; };
    auto complete = [&](const std::shared_ptr<Segment>& s) {
        s->length = filled(*s);
        write_segment(s);
    };
    read_content(entry->file, item, buffer, true, false, [&](const std::uint8_t* data, std::size_t size) {
        while (size > 0) {
            const std::size_t n = std::min(step - filled(*segment), size);
            segment->input.insert(segment->input.end(), data, data + n);
            data += n;
            size -= n;
            if (filled(*segment) == step) {
                std::shared_ptr<Segment> next = fresh(segment.get());
                complete(segment);
                segment = std::move(next);
            }
        }
    });
    if (filled(*segment) > 0) complete(segment);
    if (entry->file.changed()) changed(item);
    queue({nullptr, [this, entry, done] { end_entry(*entry, done); }});
}

void EntryWriter::end_entry(Entry& e, const Done& done) {
    bool compressed = false;
    if (e.joiner) {
        if (!e.given_up) {
            e.joiner->finish();
            compressed = e.sink->written < e.content.size;
        }
        if (e.check && compressed) {
            // What is left waits for the last byte, which ends the data.
            if (!e.unchecked.empty()) e.unchecked.back()->span.last = true;
            check_written(e);
            e.check->data_at = e.data_at;
            e.check->data_size = e.sink->written;
            e.check->content_size = e.content.size;
            e.check->crc = e.content.crc;
            checked_.push_back(e.check);
        } else if (e.check) {
            // Stored after all: the checks still reading what is cut must end first.
            e.unchecked.clear();
            wait_for_checks();
        }
    } else {
        write_placeholder(e);
    }
    if (!compressed) {
        const bool second_reading = static_cast<bool>(e.joiner);
        if (second_reading) {
            out_.cut(e.data_at);
            e.file.rewind();
        }
        std::vector<std::uint8_t> buffer(READ_PIECE);
        DataSink sink(out_, settings_.password, e.header.fields.garble_modifier);
        const Content content = read_content(e.file, e.item, buffer, !second_reading, true,
                                             [&](const std::uint8_t* data, std::size_t size) { sink.write(data, size); });
        if (second_reading && (content.size != e.content.size || content.crc != e.content.crc)) changed(e.item);
        e.content = content;
    }
    if (e.file.changed()) changed(e.item);

    e.header.fields.method = compressed ? METHOD_COMPRESSED : METHOD_STORED;
    EntrySizes sizes;
    sizes.original_size = e.content.size;
    sizes.stored_size = out_.size() - e.data_at;
    // Sizes the basic header can't hold go in the large-size extension, and
    // the basic header gets the base values that make a reader without it
    // fail safe.  Without room reserved for it, the file grew while it was read.
    std::uint32_t base_stored = static_cast<std::uint32_t>(sizes.stored_size);
    std::uint32_t base_original = static_cast<std::uint32_t>(sizes.original_size);
    std::uint32_t base_crc = e.content.crc;
    if (e.large) {
        LargeSize large;
        large.original_size = sizes.original_size;
        large.compressed_size = sizes.stored_size;
        large.file_crc = e.content.crc;
        e.header.extended.back() = large_extension(large);
        base_stored = LARGE_BASE_COMPRESSED_SIZE;
        base_original = LARGE_BASE_ORIGINAL_SIZE;
        base_crc = LARGE_BASE_FILE_CRC;
    } else if (needs_large_size(sizes.original_size, sizes.stored_size)) {
        changed(e.item);
    }
    const zuk::Bytes header = encoded(e.header, base_stored, base_original, base_crc);
    out_.write_at(e.header_at, header.data(), header.size());
    done(sizes);
}

bool EntryWriter::batched(const SourceItem& item) const {
    return item.is_directory || item.is_symlink || item.is_hard_link || item.info.size <= SMALL_FILE;
}

void EntryWriter::add_to_batch(const SourceItem& item, Done done) {
    if (!batch_open_) batch_open_ = std::make_shared<Batch>();
    Batch& b = *batch_open_;
    Batch::Item& it = b.items.emplace_back();
    it.source = &item;
    it.done = std::move(done);
    if (!item.is_directory && !item.is_symlink && !item.is_hard_link) {
        // Here, on one thread: the header draws its garbling modifier.
        try {
            it.header = file_header(item, settings_);
        } catch (const Failure& e) {
            if (!settings_.ignore_failed_read || item.follow) it.error = std::current_exception();
            else it.warning = e.what();
        }
        b.weight += static_cast<std::size_t>(item.info.size);
    }
    b.weight += RUN_ENTRY_COST;
    if (b.weight >= RUN_BYTES) close_batch();
}

void EntryWriter::close_batch() {
    if (!batch_open_) return;
    std::shared_ptr<Batch> batch = std::move(batch_open_);
    batch_open_.reset();
    batch_bytes_ahead_ += batch->weight;
    ++batches_queued_;
    pool_.submit([this, batch] {
        try {
            make_batch(*batch);
        } catch (...) {
            batch->error = std::current_exception();
        }
        std::lock_guard<std::mutex> lock(done_mutex_);
        batch->done = true;
        done_signal_.notify_all();
    });
    queue({nullptr, [this, batch] { write_batch(*batch); }, batch});
}

// On the pool.  A file is read whole, then compressed in the segments its
// size at opening gives, each with the content before it as its dictionary,
// and kept stored where that is no smaller: the bytes the other way gives.
void EntryWriter::make_batch(Batch& b) const {
    thread_local std::vector<std::uint8_t> piece;
    thread_local std::vector<std::uint8_t> content;
    if (piece.size() < READ_PIECE) piece.resize(READ_PIECE);
    zuk::Bytes& out = b.bytes;
    for (Batch::Item& it : b.items) {
        if (it.error) break;
        if (!it.warning.empty()) continue;
        const SourceItem& item = *it.source;
        it.begin = out.size();
        try {
            if (item.is_directory) {
                write_directory(out, item, settings_);
            } else if (item.is_symlink || item.is_hard_link) {
                HeaderToWrite h = base_header(item, settings_);
                it.sizes = write_link_entry(out, item, h);
            } else {
                std::unique_ptr<FileReader> file;
                try {
                    file = item.directory
                               ? std::make_unique<FileReader>(item.disk_path, item.directory, item.name, item.info)
                               : std::make_unique<FileReader>(item.disk_path, item.follow);
                } catch (const Failure& e) {
                    if (!settings_.ignore_failed_read || item.follow) throw;
                    it.warning = e.what();
                    continue;
                }
                content.clear();
                try {
                    read_content(*file, item, piece, false, false, [&](const std::uint8_t* data, std::size_t size) {
                        if (content.size() + size > RUN_READ_LIMIT) throw TooLongForRun{};
                        content.insert(content.end(), data, data + size);
                    });
                } catch (const TooLongForRun&) {
                    it.serial = true;
                    continue;
                }
                if (file->changed()) changed(item);
                const std::uint64_t bound = file->size_at_open();
                file.reset();

                const std::size_t size = content.size();
                const std::uint8_t* data = content.data();
                it.content.size = size;
                it.content.crc = zuk::crc32(data, size);
                const zuk::Bytes placeholder = encoded(it.header, 0, 0, 0);
                append(out, placeholder);
                it.data_at = out.size();
                if (settings_.level > 0) {
                    BufferSink sink(out, settings_.password, it.header.fields.garble_modifier);
                    zuk::SegmentJoiner joiner(sink);
                    zuk::EncoderOptions options;
                    options.level = settings_.level;
                    // Compressed data as long as the file was when opened can't
                    // be smaller than the content: the rest is not made.
                    const std::size_t step = zuk::segment_size(bound);
                    bool given_up = false;
                    std::uint64_t bits = 0;
                    for (std::size_t at = 0; at < size && !given_up; at += step) {
                        const std::size_t n = std::min(step, size - at);
                        const std::size_t dictionary = std::min(zuk::DICTIONARY_SIZE, at);
                        const zuk::EncodedSegment result = zuk::encode_segment(data + at, n, dictionary, options);
                        joiner.append(result);
                        if (settings_.verify) {
                            auto s = std::make_shared<Segment>();
                            s->length = n;
                            s->crc = zuk::crc32(data + at, n);
                            s->window.assign(data + at - dictionary, data + at);
                            s->span.first_bit = bits;
                            bits += result.bits;
                            s->span.end_bit = bits;
                            it.segments.push_back(std::move(s));
                        }
                        if (sink.written >= bound) given_up = true;
                    }
                    if (!given_up) {
                        joiner.finish();
                        it.compressed = sink.written < size;
                    }
                }
                if (!it.compressed) {
                    out.resize(it.data_at);
                    it.segments.clear();
                    BufferSink sink(out, settings_.password, it.header.fields.garble_modifier);
                    sink.write(data, size);
                } else if (!it.segments.empty()) {
                    it.segments.back()->span.last = true;
                }
                it.header.fields.method = it.compressed ? METHOD_COMPRESSED : METHOD_STORED;
                it.sizes.original_size = static_cast<std::uint32_t>(size);
                it.sizes.stored_size = out.size() - it.data_at;
                const zuk::Bytes header = encoded(
                    it.header, static_cast<std::uint32_t>(it.sizes.stored_size), it.sizes.original_size, it.content.crc);
                std::memcpy(out.data() + it.begin, header.data(), header.size());
            }
        } catch (...) {
            it.error = std::current_exception();
            out.resize(it.begin);
            break;
        }
        it.end = out.size();
    }
    // A run waiting to be written holds no descriptor.
    close_kept_directory();
}

// In the run's turn: its bytes go out in one piece, but for a file left to
// this thread, which is packed in its place.
void EntryWriter::write_batch(Batch& b) {
    batch_bytes_ahead_ -= b.weight;
    --batches_queued_;
    if (b.error) std::rethrow_exception(b.error);
    std::size_t from = 0;  // the first byte of the run not yet written
    std::vector<Batch::Item*> written;
    auto write_out = [&](std::size_t to) {
        const std::uint64_t at = out_.size() - from;  // where the run's first byte would be
        out_.write(b.bytes.data() + from, to - from);
        for (Batch::Item* it : written) {
            if (it->compressed && settings_.verify) {
                auto record = std::make_shared<CheckedData>();
                record->data_at = at + it->data_at;
                record->data_size = it->end - it->data_at;
                record->content_size = it->content.size;
                record->crc = it->content.crc;
                for (std::shared_ptr<Segment>& s : it->segments)
                    check_segment(record, record->data_at, it->header.fields.garble_modifier, std::move(s));
                checked_.push_back(std::move(record));
            }
            it->done(it->sizes);
        }
        written.clear();
        from = to;
    };
    for (Batch::Item& it : b.items) {
        if (it.error) std::rethrow_exception(it.error);
        if (!it.warning.empty()) {
            warn(it.warning);
        } else if (it.serial) {
            write_out(it.begin);
            pack_serially(*it.source, it.done);
        } else {
            written.push_back(&it);
        }
    }
    write_out(b.bytes.size());
}

void EntryWriter::write_placeholder(Entry& e) {
    e.header_at = out_.size();
    const zuk::Bytes placeholder = encoded(e.header, 0, 0, 0);
    out_.write(placeholder.data(), placeholder.size());
    e.data_at = out_.size();
}

void EntryWriter::open_segments(Entry& e) {
    write_placeholder(e);
    e.sink = std::make_unique<DataSink>(out_, settings_.password, e.header.fields.garble_modifier);
    e.joiner = std::make_unique<zuk::SegmentJoiner>(*e.sink);
}

void EntryWriter::pack_serially(const SourceItem& item, const Done& done) {
    const std::shared_ptr<Entry> entry = open(item);
    if (!entry) return;
    Entry& e = *entry;
    if (settings_.level > 0) {
        open_segments(e);
        zuk::EncoderOptions options;
        options.level = settings_.level;
        const std::uint64_t bound = e.file.size_at_open();
        const std::size_t step = zuk::segment_size(bound);
        std::vector<std::uint8_t> input;  // the dictionary, then the segment's bytes
        std::size_t dictionary = 0;
        auto complete = [&] {
            const std::size_t n = input.size() - dictionary;
            const std::uint8_t* data = input.data() + dictionary;
            e.content.crc = crc32_combine(e.content.crc, zuk::crc32(data, n), n);
            e.content.size += n;
            if (!e.given_up) e.joiner->append(zuk::encode_segment(data, n, dictionary, options));
            if (e.sink->written >= bound) e.given_up = true;
            const std::size_t keep = std::min(zuk::DICTIONARY_SIZE, input.size());
            input.erase(input.begin(), input.end() - static_cast<std::ptrdiff_t>(keep));
            dictionary = keep;
        };
        std::vector<std::uint8_t> buffer(READ_PIECE);
        read_content(e.file, item, buffer, true, false, [&](const std::uint8_t* data, std::size_t size) {
            while (size > 0) {
                const std::size_t n = std::min(step - (input.size() - dictionary), size);
                input.insert(input.end(), data, data + n);
                data += n;
                size -= n;
                if (input.size() - dictionary == step) complete();
            }
        });
        if (input.size() > dictionary) complete();
        if (e.file.changed()) changed(item);
    }
    end_entry(e, done);
}

}  // namespace pack
