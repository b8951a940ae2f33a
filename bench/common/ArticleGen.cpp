/*
 * Produces reproducible benchmark articles from a fixed list of two-character words.
 * GenerateArticles runs one Mersenne Twister per call and draws each article's date, title and
 * body seed from it, so the same count, prefix and seed always give the same articles. PeakRssKb
 * reads the process's peak resident memory from /proc.
 */
#include "ArticleGen.h"

#include <cstdio>
#include <random>

#include "plinth/core/OleDateTime.h"

namespace {
const char* kWords[] = {
    "公务", "考试", "申论", "行测", "面试", "真题", "解析", "技巧", "数量", "关系", "判断", "推理",
    "言语", "理解", "资料", "分析", "常识", "政治", "经济", "法律", "历史", "地理", "科技", "文化",
    "国家", "省级", "市级", "县级", "乡镇", "机关", "单位", "岗位", "报名", "条件", "学历", "专业",
    "备考", "复习", "计划", "方法", "模拟", "练习", "答案", "要点", "热点", "话题", "改革", "发展",
    "治理", "生态", "乡村", "振兴", "城市", "交通", "教育", "医疗", "养老", "就业", "创新", "数字",
    "基层", "服务", "群众", "作风", "纪律", "廉政", "法治", "宪法", "民法", "刑法", "行政", "程序",
    "图形", "逻辑", "类比", "定义", "排列", "组合", "概率", "工程", "行程", "利润", "浓度", "年龄",
};

std::string Title(std::mt19937& rng) {
    std::uniform_int_distribution<int> words(5, 20);
    std::uniform_int_distribution<size_t> pick(0, std::size(kWords) - 1);
    std::string t;
    int n = words(rng);
    bool keyword = rng() % 200 == 0;
    for (int i = 0; i < n; ++i) {
        // With a chance of 1 in 200, the middle word becomes kBenchKeyword: index n / 2, so index
        // 3 of 7 words. Titles are 5 to 20 words of two characters each.
        t += keyword && i == n / 2 ? kBenchKeyword : kWords[pick(rng)];
    }
    return t;
}
}  // namespace

std::vector<CGenArticle> GenerateArticles(int count, const std::string& id_prefix, uint32_t seed) {
    std::mt19937 rng(seed);
    std::vector<CGenArticle> out;
    out.reserve(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) {
        // With count 1000, articles 0-99 get class 0, 100-109 get class 1, and the rest get 2 + i
        // % 498, which lies between 2 and 499.
        int cls = i < count / 10 ? 0 : i < count / 10 + count / 100 ? 1 : 2 + i % 498;
        char id[32], cid[16];
        std::snprintf(id, sizeof id, "%s%08d", id_prefix.c_str(), i);
        std::snprintf(cid, sizeof cid, "C%04d", cls);
        COleDateTime d = COleDateTime::FromSeconds(43000LL * 86400 + (rng() % (3000LL * 86400)));
        out.push_back({id, cid, d.Format(), Title(rng), GenerateHtml(4000, rng())});
    }
    return out;
}

std::string GenerateHtml(size_t bytes, uint32_t seed) {
    std::mt19937 rng(seed);
    std::uniform_int_distribution<size_t> pick(0, std::size(kWords) - 1);
    std::string b = "<p>";
    size_t next_tag = 500;
    int tag = 0;
    while (b.size() < bytes) {
        b += kWords[pick(rng)];
        // The threshold moves in steps of 500, whatever the length of the tag itself. Tags
        // alternate image, link, image. The loop stops after the word that reaches bytes, so the
        // result overshoots slightly.
        if (b.size() >= next_tag) {
            next_tag += 500;
            if (tag++ % 2 == 0) {
                b += "</p><p><img src=\"/images/" + std::to_string(rng() % 1000) +
                     ".jpg\" alt=\"图\">";
            } else {
                b += "<a href=\"/gwy/" + std::to_string(rng() % 1000) + ".html\">相关</a>";
            }
        }
    }
    return b + "</p>";
}

long PeakRssKb() {
    FILE* f = std::fopen("/proc/self/status", "r");
    long kb = 0;
    char line[256];
    while (f && std::fgets(line, sizeof line, f)) {
        // sscanf returns 1 only on the VmHWM line. kb stays 0 when the file cannot be opened or
        // has no such line.
        if (std::sscanf(line, "VmHWM: %ld kB", &kb) == 1) {
            break;
        }
    }
    if (f) {
        std::fclose(f);
    }
    return kb;
}
