-- Sample material for a local update server: categories and articles of
-- civil-service examination study material. Load with
--   sqlite3 content.db < content.sql
BEGIN;
CREATE TABLE FS_NewsClass(ClassID TEXT, ClassCName TEXT, ParentID TEXT, ChildNum INTEGER);
CREATE TABLE FS_News(ID INTEGER PRIMARY KEY AUTOINCREMENT, NewsID TEXT, ClassID TEXT,
                     AddDate TEXT, Title TEXT, Content TEXT);

INSERT INTO FS_NewsClass VALUES('01', '行政职业能力测验', '0', 3);
INSERT INTO FS_NewsClass VALUES('0101', '言语理解与表达', '01', 0);
INSERT INTO FS_NewsClass VALUES('0102', '数量关系', '01', 0);
INSERT INTO FS_NewsClass VALUES('0103', '判断推理', '01', 0);
INSERT INTO FS_NewsClass VALUES('02', '申论', '0', 1);
INSERT INTO FS_NewsClass VALUES('0201', '申论写作', '02', 0);
INSERT INTO FS_NewsClass VALUES('03', '面试', '0', 1);
INSERT INTO FS_NewsClass VALUES('0301', '结构化面试', '03', 0);

-- 行政职业能力测验（总类）
INSERT INTO FS_News(NewsID, ClassID, AddDate, Title, Content) VALUES('ZX20260901001', '01', '2026-09-01 08:30:00',
'行测备考总体规划：三个阶段各有侧重',
'<p>行政职业能力测验题量大、时间紧，备考宜分三个阶段推进。第一阶段用四周左右系统学习各模块的基本题型和解题方法，重在理解而不求速度；第二阶段做分模块的专项练习，整理错题，找出自己的薄弱环节；第三阶段按考试时间做整套模拟，练习答题顺序和时间分配。</p><p><img src="/UploadFiles/2026/09/plan-stages.png" alt="三个阶段示意图"></p><p>每个阶段结束时都应回头检查错题本，把同一类错误归到一起。更多方法见<a href="/gwy/xingce/index.html">行测专栏</a>。</p>');
INSERT INTO FS_News(NewsID, ClassID, AddDate, Title, Content) VALUES('ZX20261015002', '01', '2026-10-15 09:00:00',
'考场答题顺序与时间分配建议',
'<p>一般建议先做常识判断和言语理解，这两部分读题快、用时少；再做判断推理和资料分析；数量关系难度最大，放在最后，遇到难题可以先跳过。</p>[Page]<p>以一百二十分钟为例，可给言语理解三十五分钟、判断推理三十五分钟、资料分析二十五分钟、常识判断十分钟、数量关系十五分钟。实际分配应根据自己的模拟成绩调整。</p><p>参考：<a href="/gwy/xingce/time.html">时间分配练习表</a></p>');

-- 言语理解与表达
INSERT INTO FS_News(NewsID, ClassID, AddDate, Title, Content) VALUES('ZX20260903003', '0101', '2026-09-03 10:00:00',
'片段阅读：主旨题的四个突破口',
'<p>主旨题要求概括文段的中心意思。解题时先看关联词：转折词“但是”“然而”之后往往是重点；因果关系中结论部分是重点；递进关系中后一部分更重要。</p><p>其次看总分结构，首句或尾句常常就是总结句。第三看反复出现的关键词，正确选项通常包含它。最后排除选项中“偷换概念”“扩大范围”的干扰项。</p><p><img src="/UploadFiles/2026/09/main-idea.jpg"></p>');
INSERT INTO FS_News(NewsID, ClassID, AddDate, Title, Content) VALUES('ZX20260910004', '0101', '2026-09-10 10:20:00',
'逻辑填空：近义词辨析的三个角度',
'<p>逻辑填空常考一组近义词的细微差别。可以从三个角度辨析：一是语义轻重，如“批评”与“批判”；二是适用对象，如“爱护”多用于晚辈或公物，“爱戴”用于长辈或领导；三是感情色彩，如“成果”是褒义，“后果”多为贬义。</p><p>平时练习时，把做错的词语整理成表，写出各自的常见搭配，比单纯背诵释义更有效。</p><p>词语辨析表下载：<a href="/gwy/download/ciyu.html">点击这里</a></p>');
INSERT INTO FS_News(NewsID, ClassID, AddDate, Title, Content) VALUES('ZX20260918005', '0101', '2026-09-18 11:00:00',
'语句排序题：先找首句，再找捆绑',
'<p>语句排序题可以先确定首句：首句一般不以代词、关联词的后半部分开头，通常是提出话题或背景的句子。</p><p>接着寻找“捆绑”关系：指代词与其所指内容、相同关键词、时间顺序等，都能把两句绑在一起。确定两三处捆绑后，往往就能排除大部分选项。</p><p><img src="/UploadFiles/2026/09/sort.png" alt="排序示例"></p>');
INSERT INTO FS_News(NewsID, ClassID, AddDate, Title, Content) VALUES('ZX20261002006', '0101', '2026-10-02 08:45:00',
'成语辨析：望文生义是最常见的陷阱',
'<p>不少成语的意思不能从字面推断。“差强人意”是大体上还能使人满意，而不是不如人意；“不刊之论”指不可修改的言论，形容正确，而不是没有刊登的言论；“首当其冲”比喻最先受到攻击或遭遇灾难。</p>[Page]<p>复习时应把易错成语单独记录，写出正确含义和一个例句。更多易错成语见<a href="/gwy/yanyu/chengyu.html">成语专题</a>。</p>');
INSERT INTO FS_News(NewsID, ClassID, AddDate, Title, Content) VALUES('ZX20261020007', '0101', '2026-10-20 09:30:00',
'细节判断题：逐项对照原文',
'<p>细节判断题考查对文段信息的准确理解。解题要逐项回到原文对照，注意选项是否偷换了时间、范围、程度或主体。</p><p>常见的错误选项包括：把“可能”说成“必然”，把“部分”说成“全部”，把原文没有的因果关系强加进来。</p><p><img src="/UploadFiles/2026/10/detail.jpg"></p>');
INSERT INTO FS_News(NewsID, ClassID, AddDate, Title, Content) VALUES('ZX20261108008', '0101', '2026-11-08 10:10:00',
'篇章阅读：先看题干再读文章',
'<p>篇章阅读文章较长，宜先浏览题干，带着问题读文章。读的时候标出每段的中心句和转折处，答题时就能迅速定位。</p><p>遇到词句理解题，要结合上下文而不是词语的一般含义作答。相关练习见<a href="/gwy/yanyu/pianzhang.html">篇章阅读专项</a>。</p>');
INSERT INTO FS_News(NewsID, ClassID, AddDate, Title, Content) VALUES('ZX20261125009', '0101', '2026-11-25 14:00:00',
'病句辨析：成分残缺与搭配不当',
'<p>病句题中最常见的是成分残缺和搭配不当。判断方法是抽出句子主干，看主谓宾是否完整、是否搭配。例如“通过这次学习，使我认识到了不足”缺少主语，应删去“通过”或“使”。</p><p><img src="/UploadFiles/2026/11/bingju.png" alt="主干分析"></p><p>其次注意语序不当、前后矛盾和不合逻辑的情况。</p>');

-- 数量关系
INSERT INTO FS_News(NewsID, ClassID, AddDate, Title, Content) VALUES('ZX20260905010', '0102', '2026-09-05 09:10:00',
'工程问题：设工作总量为最小公倍数',
'<p>工程问题的常用方法是把工作总量设为各完成时间的最小公倍数。例如甲单独做需要十二天，乙单独做需要十八天，设总量为三十六，则甲每天完成三，乙每天完成二，合作需要三十六除以五，即七点二天。</p><p>这种设法避免了分数运算，计算更快也更不容易出错。</p><p><img src="/UploadFiles/2026/09/gongcheng.png"></p>');
INSERT INTO FS_News(NewsID, ClassID, AddDate, Title, Content) VALUES('ZX20260912011', '0102', '2026-09-12 09:40:00',
'行程问题：相遇与追及的基本公式',
'<p>相遇问题：相遇路程等于速度和乘以相遇时间。追及问题：追及路程等于速度差乘以追及时间。环形跑道上同向而行，每追上一次，快者比慢者多跑一圈。</p>[Page]<p>做题时先画出示意图，标明起点、方向和时间，往往能一眼看出应该用哪个公式。练习题见<a href="/gwy/shuliang/xingcheng.html">行程问题专项</a>。</p>');
INSERT INTO FS_News(NewsID, ClassID, AddDate, Title, Content) VALUES('ZX20260925012', '0102', '2026-09-25 10:30:00',
'利润问题：抓住成本这个基准',
'<p>利润问题中，利润率是以成本为基准计算的。售价等于成本乘以一加利润率；打折是在售价的基础上计算。</p><p>例如某商品按成本加价百分之五十定价，再打八折出售，利润率为一点五乘零点八减一，即百分之二十。</p><p><img src="/UploadFiles/2026/09/lirun.jpg" alt="利润计算"></p>');
INSERT INTO FS_News(NewsID, ClassID, AddDate, Title, Content) VALUES('ZX20261008013', '0102', '2026-10-08 11:15:00',
'排列组合：分类用加法，分步用乘法',
'<p>排列组合的核心是分清分类与分步。完成一件事有几类办法，各类办法数相加；需要几个步骤依次完成，各步方法数相乘。</p><p>有特殊要求的元素或位置应优先安排；相邻问题用捆绑法，不相邻问题用插空法。详细例题见<a href="/gwy/shuliang/pailie.html">排列组合讲义</a>。</p>');
INSERT INTO FS_News(NewsID, ClassID, AddDate, Title, Content) VALUES('ZX20261022014', '0102', '2026-10-22 14:20:00',
'概率问题：从古典概率入手',
'<p>古典概率等于满足条件的情况数除以总情况数。求“至少一个”的概率时，常用一减去“一个也没有”的概率，计算量小得多。</p><p><img src="/UploadFiles/2026/10/gailv.png"></p><p>多次独立重复试验中，恰好发生若干次的概率可以用组合数乘以相应概率的乘积求出。</p>');
INSERT INTO FS_News(NewsID, ClassID, AddDate, Title, Content) VALUES('ZX20261110015', '0102', '2026-11-10 09:00:00',
'数字推理：先看差，再看倍',
'<p>数字推理题的数列规律多种多样。拿到题目先做一次作差，看差数列是否成等差、等比或有明显规律；若不明显，再看相邻两项的倍数关系。</p>[Page]<p>对于项数较多的数列，可以考虑分组或隔项观察；对于分数数列，可以把分子分母分开来看。练习见<a href="/gwy/shuliang/shuzi.html">数字推理百题</a>。</p>');
INSERT INTO FS_News(NewsID, ClassID, AddDate, Title, Content) VALUES('ZX20261128016', '0102', '2026-11-28 10:00:00',
'容斥原理：画图比套公式更可靠',
'<p>两集合容斥：总数等于两个集合之和减去两者都满足的部分，再加上两者都不满足的部分。三集合问题公式较复杂，画出三个相交的圆，从中间向外逐块填数，更不容易出错。</p><p><img src="/UploadFiles/2026/11/rongchi.png" alt="三集合示意"></p>');

-- 判断推理
INSERT INTO FS_News(NewsID, ClassID, AddDate, Title, Content) VALUES('ZX20260907017', '0103', '2026-09-07 08:50:00',
'图形推理：数量规律的常见考点',
'<p>图形推理中的数量规律包括点、线、角、面、素五类。数线条时注意直线和曲线分开数；数封闭区域时注意图形内部是否有交叉。</p><p><img src="/UploadFiles/2026/09/tuxing.png"></p><p>当图形明显由线条构成且有交叉点时，可以考虑一笔画问题：奇点个数为零或二的图形可以一笔画成。</p>');
INSERT INTO FS_News(NewsID, ClassID, AddDate, Title, Content) VALUES('ZX20260916018', '0103', '2026-09-16 09:20:00',
'定义判断：抓住定义的核心要件',
'<p>定义判断题先读定义，划出主体、客体、条件、结果等关键要素，再逐项与选项对照。只要有一个要件不符，就不属于该定义。</p><p>注意题目问的是“属于”还是“不属于”，这是最容易看错的地方。更多练习见<a href="/gwy/panduan/dingyi.html">定义判断题库</a>。</p>');
INSERT INTO FS_News(NewsID, ClassID, AddDate, Title, Content) VALUES('ZX20260929019', '0103', '2026-09-29 15:00:00',
'类比推理：常见的八种关系',
'<p>类比推理常考的关系有：种属关系、组成关系、并列关系、因果关系、对应关系、工具与作用、原料与产品、反义关系。</p>[Page]<p>解题时先确定第一组词的关系，再用同样的句子去套选项，例如“甲是乙的原料”。若有多个选项符合，再进一步比较细节，如词性、感情色彩等。</p><p><img src="/UploadFiles/2026/09/leibi.jpg"></p>');
INSERT INTO FS_News(NewsID, ClassID, AddDate, Title, Content) VALUES('ZX20261012020', '0103', '2026-10-12 10:40:00',
'翻译推理：如果那么的逆否等价',
'<p>“如果甲，那么乙”与“如果非乙，那么非甲”等价，这叫逆否命题。肯定前件可以推出后件，否定后件可以推出否定前件；而否定前件、肯定后件都推不出确定结论。</p><p>“只有甲，才乙”应翻译为“如果乙，那么甲”。相关讲义见<a href="/gwy/panduan/luoji.html">逻辑判断基础</a>。</p>');
INSERT INTO FS_News(NewsID, ClassID, AddDate, Title, Content) VALUES('ZX20261026021', '0103', '2026-10-26 11:30:00',
'削弱与加强：论点、论据和论证',
'<p>削弱题先找出论点和论据。直接否定论点的力度通常最强；指出论据与论点之间没有必然联系（拆桥）也是有力的削弱。</p><p><img src="/UploadFiles/2026/10/xueruo.png" alt="论证结构"></p><p>加强题则相反：补充论据与论点之间的联系（搭桥）往往是最佳答案。</p>');
INSERT INTO FS_News(NewsID, ClassID, AddDate, Title, Content) VALUES('ZX20261114022', '0103', '2026-11-14 08:30:00',
'分析推理：排除法与列表法',
'<p>分析推理题给出若干条件，要求确定人员与事物的对应关系。条件较少时，直接用选项代入排除最快；条件较多时，画一张表格，把确定的信息填进去，逐步推出其余格子。</p><p>先用确定性最强的条件，再用假设条件。例题见<a href="/gwy/panduan/fenxi.html">分析推理精讲</a>。</p>');
INSERT INTO FS_News(NewsID, ClassID, AddDate, Title, Content) VALUES('ZX20261129023', '0103', '2026-11-29 16:00:00',
'空间重构：相对面与相邻面',
'<p>六面体展开图中，同一行或同一列相隔一个面的两个面是相对面，相对面不能同时出现在立体图中。</p>[Page]<p>判断相邻面时，可以利用公共边和公共点，看图案的方向是否一致。<img src="/UploadFiles/2026/11/liufangti.png"></p>');

-- 申论（总类）
INSERT INTO FS_News(NewsID, ClassID, AddDate, Title, Content) VALUES('ZX20260902024', '02', '2026-09-02 09:00:00',
'申论考试的题型与评分要点',
'<p>申论一般包括归纳概括、综合分析、提出对策、贯彻执行和文章写作五类题型。前四类题重在准确提炼材料要点，文章写作重在立意和论证。</p><p>评分时，要点是否全面、表述是否准确、条理是否清楚是共同的标准。答题不必追求文采，但要做到层次分明。</p><p>参考：<a href="/gwy/shenlun/index.html">申论专栏</a></p>');
INSERT INTO FS_News(NewsID, ClassID, AddDate, Title, Content) VALUES('ZX20261018025', '02', '2026-10-18 10:00:00',
'如何阅读申论给定材料',
'<p>给定材料往往有一万字左右。第一遍通读，了解材料讲了哪些问题；第二遍按题目要求精读，用不同符号标出问题、原因、对策和意义。</p><p><img src="/UploadFiles/2026/10/yuedu.jpg" alt="材料标注"></p><p>注意材料中政府部门负责人、专家学者的话，它们常常就是答案要点的来源。</p>');

-- 申论写作
INSERT INTO FS_News(NewsID, ClassID, AddDate, Title, Content) VALUES('ZX20260908026', '0201', '2026-09-08 09:30:00',
'归纳概括题：要点要全，表述要准',
'<p>归纳概括题要求从材料中提取要点。先明确概括的对象，如“问题”“做法”“经验”，再逐段查找相关内容，合并同类项后分条作答。</p><p>表述尽量使用材料原词，概括时可以适当提炼，但不能改变原意。字数限制较严时，先写要点词，再补充必要的解释。</p><p><img src="/UploadFiles/2026/09/guina.png"></p>');
INSERT INTO FS_News(NewsID, ClassID, AddDate, Title, Content) VALUES('ZX20260920027', '0201', '2026-09-20 14:30:00',
'综合分析题：观点、分析、结论',
'<p>综合分析题的答题结构可以概括为三步：先亮明观点或解释含义；再结合材料分析原因、影响或意义；最后得出结论，提出简要建议。</p>[Page]<p>分析部分要紧扣材料，避免空谈。每一层分析最好都有材料依据。例文见<a href="/gwy/shenlun/fenxi.html">综合分析范例</a>。</p>');
INSERT INTO FS_News(NewsID, ClassID, AddDate, Title, Content) VALUES('ZX20261004028', '0201', '2026-10-04 09:50:00',
'提出对策题：对策要有针对性和可行性',
'<p>对策应针对材料中反映的问题逐一提出，做到一个问题对应一条或几条措施。对策的来源包括材料中的成功经验、专家建议，以及对问题的反向推导。</p><p>每条对策写清“谁来做、怎么做”，避免只有口号。<img src="/UploadFiles/2026/10/duice.png" alt="对策结构"></p>');
INSERT INTO FS_News(NewsID, ClassID, AddDate, Title, Content) VALUES('ZX20261016029', '0201', '2026-10-16 11:00:00',
'贯彻执行题：注意文种格式',
'<p>贯彻执行题常要求写倡议书、讲话稿、调研报告、宣传提纲等。格式分不大，但漏写标题、称谓或落款会被扣分。</p><p>内容上要符合身份和对象，例如写给村民的宣传材料要通俗易懂。常用文种格式见<a href="/gwy/shenlun/wenzhong.html">文种格式汇编</a>。</p>');
INSERT INTO FS_News(NewsID, ClassID, AddDate, Title, Content) VALUES('ZX20261030030', '0201', '2026-10-30 15:20:00',
'大作文立意：从材料主题中提炼总论点',
'<p>文章写作的立意要紧扣题目要求和材料主题。总论点应是一个明确的判断句，如“基层治理要以群众满意为标准”。</p><p><img src="/UploadFiles/2026/10/liyi.jpg"></p><p>分论点可以从“是什么、为什么、怎么办”展开，也可以从几个并列的方面展开。</p>');
INSERT INTO FS_News(NewsID, ClassID, AddDate, Title, Content) VALUES('ZX20261112031', '0201', '2026-11-12 09:15:00',
'大作文论证：例证与道理论证相结合',
'<p>论证段落一般由分论点句、阐述、例证和小结构成。例子宜选用材料中的案例或大家熟悉的社会事实，道理论证则说明例子为什么能证明论点。</p>[Page]<p>一篇文章三到四个论证段落即可，每段篇幅大体均衡。更多范文见<a href="/gwy/shenlun/fanwen.html">申论范文精选</a>。</p>');
INSERT INTO FS_News(NewsID, ClassID, AddDate, Title, Content) VALUES('ZX20261126032', '0201', '2026-11-26 10:45:00',
'文章标题、开头与结尾的写法',
'<p>标题可以直接用总论点，也可以采用对仗式标题。开头宜简洁，用一两句话引出话题，随即亮明总论点；结尾呼应开头，总结全文，适当展望。</p><p><img src="/UploadFiles/2026/11/biaoti.png" alt="标题示例"></p>');

-- 面试（总类）
INSERT INTO FS_News(NewsID, ClassID, AddDate, Title, Content) VALUES('ZX20260904033', '03', '2026-09-04 16:00:00',
'面试的主要形式与准备方法',
'<p>公务员面试常见的形式有结构化面试和无领导小组讨论。结构化面试由考官按固定题目提问，考生逐题作答；无领导小组讨论则由考生分组讨论一个问题。</p><p>准备时，多做限时口头练习，并请同伴或录音帮助找出表达中的问题。参考<a href="/gwy/mianshi/index.html">面试专栏</a>。</p>');
INSERT INTO FS_News(NewsID, ClassID, AddDate, Title, Content) VALUES('ZX20261106034', '03', '2026-11-06 09:40:00',
'面试礼仪：从进门到离场',
'<p>进入考场前先轻轻敲门，进入后向考官问好，得到示意后再坐下。作答时目光照顾到各位考官，语速适中。</p><p><img src="/UploadFiles/2026/11/liyi.jpg" alt="考场礼仪"></p><p>答完最后一题后说“回答完毕”，起身致谢，把椅子放回原处再离开。</p>');

-- 结构化面试
INSERT INTO FS_News(NewsID, ClassID, AddDate, Title, Content) VALUES('ZX20260914035', '0301', '2026-09-14 10:15:00',
'综合分析题：观点要辩证，分析要具体',
'<p>面试中的综合分析题常就某一社会现象或观点提问。作答先表明态度，再从多个角度分析原因和影响，最后提出合理建议。</p>[Page]<p>辩证不等于模棱两可，要在肯定合理之处的同时指出不足。练习题见<a href="/gwy/mianshi/zonghe.html">综合分析题库</a>。</p>');
INSERT INTO FS_News(NewsID, ClassID, AddDate, Title, Content) VALUES('ZX20260927036', '0301', '2026-09-27 11:25:00',
'计划组织题：目的、准备、实施、总结',
'<p>计划组织题要求组织一次调研、宣传或培训活动。答题可以按目的、准备、实施、总结四个环节展开，重点放在实施环节的具体安排上。</p><p><img src="/UploadFiles/2026/09/jihua.png" alt="活动流程"></p><p>要体现活动的针对性，例如调研对象怎样选择、宣传形式怎样适合群众。</p>');
INSERT INTO FS_News(NewsID, ClassID, AddDate, Title, Content) VALUES('ZX20261010037', '0301', '2026-10-10 14:50:00',
'人际关系题：以工作为重，主动沟通',
'<p>人际关系题常设置与领导、同事或群众之间的矛盾。答题的原则是以工作为重，先反思自身，再主动沟通，寻求理解和支持。</p><p>避免在回答中抱怨他人或越级处理。更多情景见<a href="/gwy/mianshi/renji.html">人际关系题精讲</a>。</p>');
INSERT INTO FS_News(NewsID, ClassID, AddDate, Title, Content) VALUES('ZX20261024038', '0301', '2026-10-24 16:30:00',
'应急应变题：先控制局面，再解决问题',
'<p>应急应变题考查在突发情况下的处置能力。作答时先稳定情绪、控制局面，防止事态扩大；再分清轻重缓急，逐步解决问题；最后总结经验，完善制度。</p><p><img src="/UploadFiles/2026/10/yingji.png"></p>');
INSERT INTO FS_News(NewsID, ClassID, AddDate, Title, Content) VALUES('ZX20261118039', '0301', '2026-11-18 09:05:00',
'自我认知题：结合岗位谈经历',
'<p>自我认知题如“谈谈你为什么报考这个岗位”，应结合自己的经历、能力与岗位要求来回答，举出具体事例，避免空泛的表态。</p>[Page]<p>回答中可以提到自己的不足，但要说明正在如何改进。参考<a href="/gwy/mianshi/ziwo.html">自我认知题示范</a>。</p>');
INSERT INTO FS_News(NewsID, ClassID, AddDate, Title, Content) VALUES('ZX20261130040', '0301', '2026-11-30 17:00:00',
'面试答题的常见失误',
'<p>常见失误有：答非所问，没有抓住题目的核心；套用模板，内容空洞；语速过快，考官难以听清；时间分配不当，最后一题草草收尾。</p><p><img src="/UploadFiles/2026/11/shiwu.jpg" alt="失误示例"></p><p>考前进行几次完整的模拟，并请他人计时和点评，可以有效减少这些问题。</p>');
-- The material goes out in two packages: September and October first, then
-- November. The update server ends a package at the first cut date on or
-- after its oldest article.
CREATE TABLE PackageCut(CutDate TEXT);
INSERT INTO PackageCut VALUES('2026-10-31 23:59:59');

COMMIT;
