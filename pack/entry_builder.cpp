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
#include "pack/entry_builder.h"

#include <sys/resource.h>

#include <algorithm>
#include <cstring>
#include <exception>
#include <random>
#include <vector>

#include "format/crc32.h"
#include "format/large_size.h"
#include "format/layout.h"
#include "format/unix_metadata.h"

#include "pack/crc_combine.h"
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

std::size_t max_steps(std::size_t max_segments) {
    std::size_t open_files = MAX_OPEN_FILES;
    struct rlimit limit {};
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY)
        open_files = std::clamp<std::size_t>(static_cast<std::size_t>(limit.rlim_cur) / 2, 4, MAX_OPEN_FILES);
    return std::min(MAX_STEPS_PER_SEGMENT * max_segments + MIN_STEPS, 2 * open_files);
}

// An entry's header as it is written: the format's value and the extended
// headers behind it.  Its sizes and CRC-32 are 0 until the data is written:
// the header written first is only a placeholder of the same length.
struct HeaderToWrite {
    zuk::format::HeldHeader fields;
    std::vector<zuk::Bytes> extended;

    zuk::Bytes bytes() const { return zuk::format::encode_header(fields, extended); }
};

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

// A symbolic link as a binary file holding its target, or a hard link's
// later name as an empty file: what a reader without the extension writes.
EntrySizes write_link_entry(TempOutput& out, const SourceItem& item, HeaderToWrite& h) {
    const zuk::Bytes data = item.is_symlink ? zuk::Bytes(item.link.begin(), item.link.end()) : zuk::Bytes{};
    h.fields.file_type = TYPE_BINARY;
    h.fields.method = METHOD_STORED;
    h.fields.file_mode = ATTR_ARCHIVE;
    const auto size = static_cast<std::uint32_t>(data.size());
    h.fields.compressed_size = size;
    h.fields.original_size = size;
    h.fields.file_crc = zuk::crc32(data);
    const zuk::Bytes header = h.bytes();
    out.write(header.data(), header.size());
    out.write(data.data(), data.size());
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

void write_directory(TempOutput& out, const SourceItem& item, const EntrySettings& settings) {
    // No data and no password: a directory can always be made.
    HeaderToWrite h = base_header(item, settings);
    h.fields.file_type = TYPE_DIRECTORY;
    h.fields.file_mode = ATTR_DIRECTORY;
    h.fields.file_crc = zuk::crc32(nullptr, 0);
    const zuk::Bytes header = h.bytes();
    out.write(header.data(), header.size());
}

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

EntryWriter::EntryWriter(TempOutput& out, const EntrySettings& settings)
    : out_(out), settings_(settings), max_segments_(2 * static_cast<std::size_t>(settings.threads)),
      max_steps_(max_steps(max_segments_)),
      pool_(settings.threads > 1 ? settings.threads : 0) {}

EntryWriter::~EntryWriter() = default;

void EntryWriter::queue(Step step) {
    if (step.segment) ++segments_queued_;
    steps_.push_back(std::move(step));
    while (segments_queued_ > max_segments_ || steps_.size() > max_steps_) write_next();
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
    step.write();
}

void EntryWriter::finish() {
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
    batch_bytes_ += segment->size();
    batch_.push_back({std::move(segment), e.check, e.data_at, e.header.fields.garble_modifier});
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
                zuk::garble(bytes.data(), n, settings_.password, c.modifier, s.span.first_byte());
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
    if (item.is_directory) {
        queue({nullptr, [this, &item, done] {
                   write_directory(out_, item, settings_);
                   done(EntrySizes{});
               }});
        return;
    }
    if (item.is_symlink || item.is_hard_link) {
        queue({nullptr, [this, &item, done] {
                   HeaderToWrite h = base_header(item, settings_);
                   done(write_link_entry(out_, item, h));
               }});
        return;
    }
    if (settings_.level > 0) {
        add_compressed(item, std::move(done));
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
    const std::shared_ptr<Entry> entry = open(item);
    if (!entry) return;
    queue({nullptr, [this, entry] {
               Entry& e = *entry;
               e.header_at = out_.size();
               const zuk::Bytes placeholder = e.header.bytes();
               out_.write(placeholder.data(), placeholder.size());
               e.data_at = out_.size();
               e.sink = std::make_unique<DataSink>(out_, settings_.password, e.header.fields.garble_modifier);
               e.joiner = std::make_unique<zuk::SegmentJoiner>(*e.sink);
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
        e.header_at = out_.size();
        const zuk::Bytes placeholder = e.header.bytes();
        out_.write(placeholder.data(), placeholder.size());
        e.data_at = out_.size();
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
    e.header.fields.compressed_size = base_stored;
    e.header.fields.original_size = base_original;
    e.header.fields.file_crc = base_crc;
    const zuk::Bytes header = e.header.bytes();
    out_.write_at(e.header_at, header.data(), header.size());
    done(sizes);
}

}  // namespace pack
