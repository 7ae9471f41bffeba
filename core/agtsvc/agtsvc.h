// The backup agent's SOAP service, as input to the gSOAP interface compiler.
// soapcpp2 turns this into the message structures, their serializers and the
// server skeleton at build time; the client call functions are hand-written
// in agtsvc_calls.cpp so that the wire form can be held exactly.
//
// Field kinds: xsd__string = text (left out when null), xsd__short = int16,
// xsd__int = int32, xsd__long = int64 (LONG64), xsd__long_ = the platform's
// long (also xsd:long: a trailing '_' is dropped from XML names),
// xsd__short* = optional int16, `int __sizeX; T *X;` = repeated X. A '_' in a
// member name is a '-' in its element name.

// The location below only goes into the generated WSDL; the code takes the
// endpoint from agtsvc_endpoint.h.
//gsoap agtsvc service name:      agtsvc
//gsoap agtsvc service namespace: urn:agtsvc
//gsoap agtsvc service location:  http://127.0.0.1:27261/VOKAGTSVC/req.cgi
//gsoap agtsvc service style:     document
//gsoap agtsvc service encoding:  literal
//gsoap agtsvc schema namespace:  urn:agtsvc
//gsoap agtsvc schema form:       unqualified

// Text has its own serializer (agtsvc_calls.cpp): the runtime's own writes
// empty text as <x/> and leaves LF raw, which the agent does not expect.
extern typedef char *xsd__string;
typedef short xsd__short;
typedef int xsd__int;
// The hand-written call functions spell these types out, as in getRestoreStatus2's "LONG64
// restjobid, long stpctx", so a change here has to be made there too. A long has only 32 bits on
// some platforms, so a member that may pass 2147483647 belongs in this type, not in xsd__long_.
typedef LONG64 xsd__long;
typedef long xsd__long_;

// ---- shared structures ----------------------------------------------------

struct agtsvc__stdstr { xsd__string str; };

struct agtsvc__strlist {
    // The count has to stand directly before its pointer, since soapcpp2 pairs the two by position
    // and name. With __sizetabstr = 2, two <tabstr> elements are written, each around its own
    // <str>; an entry whose str is null gives a <tabstr> without <str>, an empty one gives
    // <str></str>.
    int __sizetabstr;
    struct agtsvc__stdstr *tabstr;
};

struct agtsvc__path2 { xsd__string path; };

// Element of both the browseAtPit2 and the search2 reply, so a change to a member alters the two
// operations at once.
struct agtsvc__folderListElREP2 {
    xsd__string name;
    xsd__long mirrAt;
    xsd__long expiredAt;
    xsd__int parent;
    xsd__int type;
    xsd__long size;
    xsd__int compstatus;
    xsd__string storage;
};

struct agtsvc__versionElREP2 {
    xsd__long mirrAt;
    xsd__long expiredAt;
    xsd__int parent;
    xsd__int type;
    xsd__long size;
    xsd__string storage;
};

struct agtsvc__categElPatt2 { xsd__string pattern; };

// The deepest nesting in a reply: getCategsREP2 holds categories, which hold patterns. In
// multi-reference form a pattern may arrive before the category that names it;
// Call::independentsIn then reads it again, one level per round, so deeper nesting here uses up
// more of its kReplayRounds.
struct agtsvc__categEl2 {
    xsd__string name;
    int __sizelist;
    struct agtsvc__categElPatt2 *list;
};

struct agtsvc__agtbrowseElREP2 {
    xsd__int isparent;
    xsd__int type;
    xsd__string path;
};

struct agtsvc__FileRestoreStatusREP2 {
    xsd__string dstpath;
    xsd__short zqtype;
    xsd__long size;
    xsd__long rststatus;
};

// ---- fast service call ----------------------------------------------------

struct agtsvc__fscreq { xsd__string req; };
// A reply structure's type name is also its wire name: the call function looks for the element
// agtsvc:fscrep and ends with SOAP_TAG_MISMATCH on another. Renaming such a type therefore changes
// the protocol.
struct agtsvc__fscrep { xsd__string rep; };

// ---- restore and browse ---------------------------------------------------

struct agtsvc__createctxWAuthREQ2 {
    xsd__string enclogin;
    xsd__string encpasswd;
    xsd__string serverspec;
    xsd__string crossid;
    xsd__string enccrossacc;
};

struct agtsvc__createctxWAuthREP2 {
    // Separate from the call function's result, which covers only the exchange. The call functions
    // hand this value through unexamined, so a caller has to check both.
    xsd__long status;
    xsd__long capabilities;
    // Reply text is allocated in the soap context's memory and goes with it at soap_end. Copy it
    // first if it has to outlive that, for instance to fill the ctxid of a later request.
    xsd__string ctxid;
    xsd__long_ leasetime;
    xsd__int pathencoding;
};

struct agtsvc__protectionStatusREQ2 {
    xsd__string serverspec;
    xsd__string ctxid;
};

struct agtsvc__protectionStatusREP2 {
    xsd__long status;
    xsd__long lastSync;
    xsd__long lastSess;
};

struct agtsvc__validRangeREQ2 {
    xsd__string serverspec;
    xsd__string ctxid;
    xsd__string path;
};

struct agtsvc__validRangeREP2 {
    xsd__long status;
    xsd__long minPIT;
    xsd__long maxPIT;
};

// Members are written in the order declared, so moving one changes the wire form. Numbers held by
// value are sent even when 0, while a null text leaves its element out.
struct agtsvc__browseAtPitREQ2 {
    xsd__string serverspec;
    xsd__string ctxid;
    xsd__int maxrep;
    xsd__string path;
    xsd__long pit;
    xsd__int recurse;
    xsd__int showdeleted;
    xsd__int getFolders;
    xsd__int getFiles;
    xsd__long compPit;
};

struct agtsvc__browseAtPitREP2 {
    xsd__long status;
    xsd__int hasmore;
    // The runtime's cap on repeated elements is replaced in sendRequest by agtsvc::maxRepeated(),
    // where 0 means no cap; the reply's size limit still bounds the list. One call makes one
    // exchange, so hasmore is left for the caller to act on.
    int __sizelist;
    struct agtsvc__folderListElREP2 *list;
};

struct agtsvc__listVersREQ2 {
    xsd__string serverspec;
    xsd__string ctxid;
    xsd__string path;
    xsd__int maxrep;
};

struct agtsvc__listVersREP2 {
    xsd__long status;
    xsd__int hasmore;
    int __sizelist;
    struct agtsvc__versionElREP2 *list;
};

struct agtsvc__getCategsREQ2 {
    xsd__string serverspec;
    xsd__string ctxid;
};

struct agtsvc__getCategsREP2 {
    xsd__long status;
    xsd__int hasmore;
    int __sizelist;
    struct agtsvc__categEl2 *list;
};

struct agtsvc__searchREQ2 {
    xsd__string serverspec;
    xsd__string ctxid;
    xsd__int maxrep;
    xsd__int timeout;
    xsd__int getFolders;
    xsd__int getFiles;
    xsd__int includesubfolders;
    xsd__long modifiedSince;
    xsd__long deltaModified;
    xsd__int ordeletedsince;
    // The lists are held by value, so their elements are written even when empty: a count of 0
    // gives <tabpaths></tabpaths>, not a missing element.
    struct agtsvc__strlist tabpaths;
    struct agtsvc__strlist tabpatts;
};

struct agtsvc__searchREP2 {
    xsd__long status;
    xsd__int hasmore;
    int __sizelist;
    struct agtsvc__folderListElREP2 *list;
};

struct agtsvc__agtbrowseREQ2 {
    xsd__string ctxid;
    xsd__string path;
    xsd__int mode;
};

struct agtsvc__agtbrowseREP2 {
    xsd__long status;
    xsd__int hasmore;
    int __sizelist;
    struct agtsvc__agtbrowseElREP2 *list;
};

struct agtsvc__restoreREQ2 {
    xsd__string serverspec;
    xsd__string ctxid;
    xsd__string login;
    xsd__string passwd;
    xsd__long pit;
    xsd__int restoreType;
    xsd__int recurse;
    xsd__int includeDeleted;
    xsd__string destpath;
    xsd__int rstopts;
    struct agtsvc__strlist inclpaths;
    struct agtsvc__strlist exclpaths;
    struct agtsvc__strlist patterns;
};

struct agtsvc__restoreREP2 {
    xsd__long status;
    xsd__long jobid;
};

struct agtsvc__RestoreStatusREP2 {
    int __sizetabFileRestoreStatus;
    struct agtsvc__FileRestoreStatusREP2 *tabFileRestoreStatus;
    xsd__long fileprgstot;
    xsd__long fileprgscur;
    // Held by value, so it cannot be null: when the reply leaves it out, dstpath is null and the
    // numbers are 0, as after the reset before reading.
    struct agtsvc__FileRestoreStatusREP2 currentfile;
    xsd__long gblprgstot;
    xsd__long gblprgscur;
    xsd__long gblstsctx;
    xsd__long rststatus;
};

struct agtsvc__BMRRestoreREQ {
    xsd__string serverspec;
    xsd__string accessid;
    xsd__long pit;
};

struct agtsvc__BMRRestoreREP {
    xsd__long status;
    // Repeated plain numbers, with no structure around each: three <jobid> elements give
    // __sizejobid = 3 and an array of three values. restoreREP2 has a single jobid instead.
    int __sizejobid;
    xsd__long *jobid;
};

struct agtsvc__restoreModule { xsd__string modulePath; };

// ---- status, connection and cross-client ----------------------------------

struct agtsvc__fscREQ2 {
    xsd__string ctxid;
    xsd__string req;
};

struct agtsvc__fscREP2 {
    xsd__long status;
    xsd__long authstatus;
    xsd__string rep;
};

// exchange() resets the structure before reading, so a text the reply omits stays null, while an
// empty element gives a non-null "". An omitted number stays 0 and cannot be told from a 0 that
// was sent.
struct agtsvc__clientStatsEx {
    xsd__string agentVersion;
    xsd__string osInformation;
    xsd__string serverVersion;
    xsd__string clientName;
    xsd__string serverName;
    xsd__long_ clientState;
    xsd__long_ serverStatus;
    xsd__long lastconsistencypoint;
    xsd__long lastcommitedpoint;
    xsd__long_ QoS;
    xsd__string compression;
    xsd__long lastclientconfig;
    xsd__long lastserverconfig;
    xsd__long_ cachemode;
    xsd__string cachelocation;
    xsd__long_ cachecurconf;
    xsd__long_ cachemaxsize;
    xsd__long_ cachecurvers;
    xsd__long_ cachecursize;
    xsd__long networklastconnection;
    xsd__string networkinterf;
    xsd__string networkgateway;
    xsd__string networkprotocol;
    xsd__long_ networkencryption;
    xsd__long_ networkclibwlimit;
    xsd__long_ networksrvbwlimit;
    xsd__long_ serverthroughputin;
    xsd__long_ serverthroughputout;
    xsd__string servercurfile;
    xsd__long_ servercurprogp10000;
    xsd__string serverlastfile;
    xsd__long_ processthroughput;
    xsd__string processcurfile;
    xsd__long_ processcurprogp10000;
    xsd__string processlastfile;
};

struct agtsvc__FileTypeDesc {
    xsd__string extension;
    xsd__string description;
};

struct agtsvc__StdFileTypeList {
    int __sizeft;
    struct agtsvc__FileTypeDesc *ft;
};

struct agtsvc__remoteinfo {
    // An int named retcod, where the restore and browse replies have a 64-bit status; code that
    // handles replies alike has to allow for both.
    xsd__int retcod;
    xsd__int ok;
    xsd__int pathencoding;
};

struct agtsvc__cnxinfo {
    xsd__int ptclvers;
    xsd__long_ disconntime;
    // Travels as <server-pkey>, by the underscore rule for member names.
    xsd__string server_pkey;
    xsd__string agent_pkey;
};

struct agtsvc__crossid {
    xsd__int retcod;
    xsd__string clienc_crossid;
    xsd__int pathencoding;
};

struct agtsvc__crossclient {
    xsd__int flags;
    xsd__string adminname;
    xsd__string computername;
    xsd__string system;
};

struct agtsvc__crossclientlist {
    xsd__int retcod;
    int __sizecc;
    struct agtsvc__crossclient *cc;
};

// ---- operations -----------------------------------------------------------

int agtsvc__fastservicecall(struct agtsvc__fscreq *q, struct agtsvc__fscrep *rep);

// The last parameter is the reply, the others become children of the request element, here <q>
// inside agtsvc:createRestoreCtxWAuth2. The request element is named after the operation and the
// reply element after its type. A new operation also needs its call function in agtsvc_calls.cpp;
// given a null reply pointer, that function sends the request and closes without reading an
// answer.
int agtsvc__createRestoreCtxWAuth2(struct agtsvc__createctxWAuthREQ2 *q, struct agtsvc__createctxWAuthREP2 *rep);
int agtsvc__getProtectionStatus2(struct agtsvc__protectionStatusREQ2 *q, struct agtsvc__protectionStatusREP2 *rep);
int agtsvc__getValidRange2(struct agtsvc__validRangeREQ2 *q, struct agtsvc__validRangeREP2 *rep);
int agtsvc__browseAtPit2(struct agtsvc__browseAtPitREQ2 *q, struct agtsvc__browseAtPitREP2 *rep);
int agtsvc__listVersion2(struct agtsvc__listVersREQ2 *q, struct agtsvc__listVersREP2 *rep);
int agtsvc__getCategs2(struct agtsvc__getCategsREQ2 *q, struct agtsvc__getCategsREP2 *rep);
int agtsvc__search2(struct agtsvc__searchREQ2 *q, struct agtsvc__searchREP2 *rep);
int agtsvc__agtbrowse2(struct agtsvc__agtbrowseREQ2 *q, struct agtsvc__agtbrowseREP2 *rep);
int agtsvc__advrestore2(struct agtsvc__restoreREQ2 *q, struct agtsvc__restoreREP2 *rep);
// Takes single values rather than a q structure, so restjobid and stpctx stand directly in the
// request element and the parameter names are wire names.
int agtsvc__getRestoreStatus2(xsd__long restjobid, xsd__long_ stpctx, struct agtsvc__RestoreStatusREP2 *rep);
// A reply that is a plain value is wrapped by soapcpp2 in a generated abortRestoreResponse, whose
// done is optional. exchangeDone() sets *done to 0 first and copies the value only if it came, so
// 0 may also mean that it was absent.
int agtsvc__abortRestore(xsd__long restjobid, xsd__short *done);
int agtsvc__BMRRestore(struct agtsvc__BMRRestoreREQ *q, struct agtsvc__BMRRestoreREP *rep);
int agtsvc__getRestoreModule(xsd__int v, struct agtsvc__restoreModule *rep);

int agtsvc__fastservicecall2(struct agtsvc__fscREQ2 *q, struct agtsvc__fscREP2 *rep);
int agtsvc__getClientStatsEx(xsd__int fullstats, struct agtsvc__clientStatsEx *rep);
int agtsvc__getFileTypes(xsd__string extension, struct agtsvc__StdFileTypeList *rep);
int agtsvc__dumpAggregator(xsd__string path, xsd__short *done);
int agtsvc__chkremote(xsd__string login, xsd__string passwd, struct agtsvc__remoteinfo *rep);
int agtsvc__chkconnvers(xsd__int flags, xsd__string serverspec, struct agtsvc__cnxinfo *rep);
int agtsvc__getcrossclient(xsd__string serverspec, xsd__string client_pkey, xsd__string srvenc_login, xsd__string srvenc_passwd, xsd__string adminname, struct agtsvc__crossid *rep);
// The last text is srvenc_password here but srvenc_passwd in getcrossclient, which gives the
// elements <srvenc-password> and <srvenc-passwd>. Making the names alike would change what is
// sent.
int agtsvc__listcrossclients(xsd__string serverspec, xsd__string client_pkey, xsd__string srvenc_login, xsd__string srvenc_password, struct agtsvc__crossclientlist *rep);
