/*
 * Holds the templates and lines listed in Driver.ini's [Templates] and [Lines], with lines kept in
 * ascending port order, and logs each load through DriverLog. load() reads templates before lines
 * because each line's content is read against templates_. Every line shares the ILineRuntime given
 * at construction; it may be null, and then no port is prepared or released. replaceLineFiles
 * writes new line files and the [Lines] keys together, putting the old files back when any write
 * fails.
 */
#include "driver/core/driver_model.h"

#include <algorithm>
#include <map>

#include "common/path_utils.h"
#include "driver/core/driver_ini.h"
#include "driver/core/line_file.h"
#include "driver/core/xml_doc.h"
#include "platform/ascii_text.h"
#include "platform/atomic_file.h"

namespace driver {
namespace {

std::filesystem::path underFolder(const std::filesystem::path& folder, const std::string& name) {
    // A name from Driver.ini is joined under the folder after toSlashes, so names written with
    // either separator resolve the same way.
    return common::combine(folder.string() + "/", common::toSlashes(name));
}

std::string lineKey(int n) { return "Line" + std::to_string(n); }

}  // namespace

DriverModel::DriverModel(std::filesystem::path baseFolder, platform::IniFile& ini,
                         ILineRuntime* runtime, DriverLog log)
    : base_(std::move(baseFolder)), ini_(ini), runtime_(runtime), log_(log) {}

DriverModel::~DriverModel() { clear(); }

void DriverModel::load() {
    // revision_ grows on every load, clear and removal, so a reader can tell that the set of lines
    // has changed.
    ++revision_;
    loadTemplates();
    loadLines();
}

void DriverModel::clear() {
    ++revision_;
    // Each line is stopped before it is destroyed.
    for (auto& line : lines_) line->LineStop();
    lines_.clear();
    templates_.clear();
}

void DriverModel::reload() {
    clear();
    load();
}

TzLine* DriverModel::findLine(int port) {
    for (auto& l : lines_)
        if (l->Port() == port) return l.get();
    return nullptr;
}

bool DriverModel::removeLine(int port) {
    const auto it = std::find_if(lines_.begin(), lines_.end(), [&](const auto& l) { return l->Port() == port; });
    if (it == lines_.end()) return false;
    ++revision_;
    (*it)->LineStop();
    if (runtime_) runtime_->releaseLine(**it);
    lines_.erase(it);
    return true;
}

void DriverModel::loadTemplates() {
    if (!ini_.sectionExists("Templates")) {
        log_.notice("Возможно придётся переустановить драйвер");
        log_.error("В файле Driver.ini отсутствуют шаблоны устройств");
        return;
    }
    // Keys Template1..kMaxTemplates are scanned in order and gaps are skipped. A template that
    // fails is logged and left out, and the rest still load.
    for (int n = 1; n <= kMaxTemplates; ++n) {
        const std::string key = "Template" + std::to_string(n);
        if (!ini_.valueExists("Templates", key)) continue;
        const std::string name = ini_.readString("Templates", key);
        const std::filesystem::path file = underFolder(templateFolder(), name);
        XmlProblem problem;
        auto t = TzTemplate::load(file, &problem);
        if (t) {
            templates_.push_back(std::move(t));
            log_.success("Успешная загрузка шаблона: " + name);
        } else {
            log_.error("Ошибка загрузки шаблона: " + name + ": " + fileAndLine(file, problem.line) + ": " +
                       problem.reason);
        }
    }
}

void DriverModel::loadLines() {
    if (!ini_.sectionExists("Lines")) {
        log_.notice("Необходимо произвести конфигурацию");
        return;
    }
    // Ports are walked upward, so lines load in port order whatever order the keys have in the
    // file.
    for (int n = kMinLinePort; n <= kMaxLinePort; ++n) {
        if (!ini_.valueExists("Lines", lineKey(n))) continue;
        loadLineFile(n, underFolder(portFolder(), ini_.readString("Lines", lineKey(n))));
    }
}

TzLine* DriverModel::createLine(int port) {
    // A port that already has a line gets that same line back, so a duplicate never creates a
    // second one.
    if (TzLine* existing = findLine(port)) return existing;
    if (port > kMaxLinePort || port < kMinLinePort) {
        log_.error("Невозможно добавить COM" + std::to_string(port) + ". Исп. 1.." + "127");
        return nullptr;
    }
    if (runtime_) runtime_->preparePort(port);
    auto line = std::make_unique<TzLine>(runtime_);
    line->SetPort(port);
    // The new line goes before the first line with a higher port; with ports 1 and 5 loaded, port
    // 3 lands between them.
    const auto at = std::find_if(lines_.begin(), lines_.end(),
                                 [&](const auto& l) { return l->Port() > port; });
    return lines_.insert(at, std::move(line))->get();
}

void DriverModel::loadLineFile(int port, const std::filesystem::path& file) {
    const std::string com = "COM" + std::to_string(port);
    // Why the line was refused: the place in the file and the reason.
    std::string refusal;
    // Only the latest reason is kept; it becomes the tail of the single failure line logged at the
    // end.
    auto refuse = [&](int line, const std::string& reason) { refusal = fileAndLine(file, line) + ": " + reason; };
    bool loaded = false;
    try {
        XmlDocument doc;
        XmlProblem problem;
        if (!loadXmlFile(file, doc, &problem)) {
            refuse(problem.line, problem.reason);
        } else if (const pugi::xml_node root = rootElement(doc.doc); !platform::iequals(root.name(), "line")) {
            refuse(lineOf(doc, root), std::string("корневой элемент <") + root.name() + ">, ожидался <line>");
        } else if (const auto type = attrInt(root, "type"); !type) {
            // A missing or non-integer type logs this line and then, through the refusal, the
            // general load error as well.
            log_.error("Не задан тип линии для " + com);
            const auto given = attrText(root, "type");
            refuse(lineOf(doc, root), given ? "атрибут type=\"" + *given + "\" элемента line не является целым числом"
                                            : std::string("у элемента line нет атрибута type"));
        } else if (*type != kLineTeral && *type != kLineTransparent && *type != kLineModbus) {
            refuse(lineOf(doc, root), "элемент line type=\"" + std::to_string(*type) +
                                          "\": неизвестный тип линии (известны 1 — Teral, 2 — прозрачная, "
                                          "3 — Modbus)");
        } else if (*type == kLineModbus && !attrInt(root, "mode")) {
            refuse(lineOf(doc, root), "у элемента line линии Modbus нет атрибута mode (0 — RTU, 1 — ASCII)");
        } else if (TzLine* line = createLine(port)) {
            line->LineFile = file;
            line->NeedSave = false;
            line->SetLineTypeQuiet(*type);
            line->Enabled = attrBool(root, "enabled").value_or(false);
            const LineContentResult r = readLineContent(doc, *line, templates_, runtime_, log_);
            if (r.ok) {
                loaded = true;
                // A line starts only when it is enabled and its content loaded; otherwise Enabled
                // is cleared, so the line is left off.
                if (line->Enabled && r.contentLoaded)
                    line->LineStart();
                else
                    line->Enabled = false;
                if (r.guidsGenerated) {
                    // NeedSave stays true unless the rewrite succeeds. With writeCompleted_ false,
                    // as in the configuration check, the file is never written, and the notice is
                    // logged either way.
                    line->NeedSave = true;
                    std::error_code ec;
                    if (writeCompleted_ && platform::writeFileAtomically(file, serializeXml(doc), ec))
                        line->NeedSave = false;
                    log_.notice("Для конфигурации " + com + ", были сгенерированы атрибуты GUID");
                }
                if ((*type == kLineTeral || *type == kLineModbus) && !r.contentLoaded)
                    log_.error("Устройства на " + com + " не найдены");
            }
        }
    } catch (const std::exception& e) {
        loaded = false;
        refuse(0, e.what());
    }
    if (loaded)
        log_.success("Успешная загрузка линии " + com);
    else if (refusal.empty())
        log_.error("Ошибка загрузки линии " + com);
    else
        log_.error("Ошибка загрузки линии " + com + ": " + refusal);
}

bool DriverModel::replaceLineFiles(const std::map<int, std::string>& files) {
    const std::filesystem::path folder = portFolder();
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec || !std::filesystem::is_directory(folder, ec)) {
        log_.error("Не удаётся создать путь: " + folder.string());
        return false;
    }

    // The old content of each file, to put back should a later write fail.
    struct Previous {
        std::filesystem::path path;
        bool existed = false;
        std::string bytes;
    };
    std::vector<Previous> previous;
    for (const auto& [port, bytes] : files) {
        Previous p;
        p.path = folder / ("ComPort" + std::to_string(port) + ".xml");
        std::string old;
        // Every old file is read before anything is written. A read error other than "not found"
        // aborts at this point with nothing changed.
        if (platform::readWholeFile(p.path, kMaxDocumentSize * 4, old, ec)) {
            p.existed = true;
            p.bytes = std::move(old);
        } else if (ec != std::errc::no_such_file_or_directory) {
            return false;
        }
        previous.push_back(std::move(p));
    }
    // restore(count) undoes the first `count` writes: old bytes go back, and files that did not
    // exist before are removed.
    auto restore = [&](std::size_t count) {
        std::error_code ignored;
        for (std::size_t i = 0; i < count; ++i) {
            if (previous[i].existed)
                platform::writeFileAtomically(previous[i].path, previous[i].bytes, ignored);
            else
                std::filesystem::remove(previous[i].path, ignored);
        }
    };
    std::size_t written = 0;
    for (const auto& [port, bytes] : files) {
        // The map iterates in port order, the same order `previous` was filled in, so
        // previous[written] is this port's file.
        if (!platform::writeFileAtomically(previous[written].path, bytes, ec)) {
            restore(written);
            return false;
        }
        ++written;
    }

    platform::IniFile updated = ini_;
    // All Line keys are deleted before the new ones are written, so ports absent from `files` drop
    // out of [Lines]. ini_ is replaced only after the save succeeds.
    for (int n = kMinLinePort; n <= kMaxLinePort; ++n) updated.deleteKey("Lines", lineKey(n));
    for (const auto& [port, bytes] : files)
        updated.writeString("Lines", lineKey(port), "ComPort" + std::to_string(port) + ".xml");
    if (!saveDriverIni(updated, ec)) {
        restore(written);
        return false;
    }
    ini_ = std::move(updated);
    return true;
}

std::optional<std::string> DriverModel::lineFileBytes(const TzLine& line) const {
    std::string bytes;
    std::error_code ec;
    // The read is capped at four times kMaxDocumentSize; a failed read gives nullopt.
    if (!platform::readWholeFile(line.LineFile, kMaxDocumentSize * 4, bytes, ec)) return std::nullopt;
    return bytes;
}

}  // namespace driver
