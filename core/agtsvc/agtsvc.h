// The backup agent's SOAP service, as input to the gSOAP interface compiler.
// soapcpp2 turns this into the message structures, their serializers and the
// server skeleton at build time; the client call functions are hand-written
// in agtsvc_calls.cpp so that the wire form can be held exactly.
//
// Field kinds: xsd__string = text (left out when null), short = int16,
// int = int32, LONG64 = int64, long = the platform's long, short* = optional
// int16, `int __sizeX; T *X;` = repeated X. A '_' in a member name is a '-'
// in its element name.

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

// ---- shared structures ----------------------------------------------------

struct agtsvc__stdstr { xsd__string str; };

struct agtsvc__strlist {
    int __sizetabstr;
    struct agtsvc__stdstr *tabstr;
};

struct agtsvc__path2 { xsd__string path; };

struct agtsvc__folderListElREP2 {
    xsd__string name;
    LONG64 mirrAt;
    LONG64 expiredAt;
    int parent;
    int type;
    LONG64 size;
    int compstatus;
    xsd__string storage;
};

struct agtsvc__versionElREP2 {
    LONG64 mirrAt;
    LONG64 expiredAt;
    int parent;
    int type;
    LONG64 size;
    xsd__string storage;
};

struct agtsvc__categElPatt2 { xsd__string pattern; };

struct agtsvc__categEl2 {
    xsd__string name;
    int __sizelist;
    struct agtsvc__categElPatt2 *list;
};

struct agtsvc__agtbrowseElREP2 {
    int isparent;
    int type;
    xsd__string path;
};

struct agtsvc__FileRestoreStatusREP2 {
    xsd__string dstpath;
    short zqtype;
    LONG64 size;
    LONG64 rststatus;
};

// ---- fast service call ----------------------------------------------------

struct agtsvc__fscreq { xsd__string req; };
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
    LONG64 status;
    LONG64 capabilities;
    xsd__string ctxid;
    long leasetime;
    int pathencoding;
};

struct agtsvc__protectionStatusREQ2 {
    xsd__string serverspec;
    xsd__string ctxid;
};

struct agtsvc__protectionStatusREP2 {
    LONG64 status;
    LONG64 lastSync;
    LONG64 lastSess;
};

struct agtsvc__validRangeREQ2 {
    xsd__string serverspec;
    xsd__string ctxid;
    xsd__string path;
};

struct agtsvc__validRangeREP2 {
    LONG64 status;
    LONG64 minPIT;
    LONG64 maxPIT;
};

struct agtsvc__browseAtPitREQ2 {
    xsd__string serverspec;
    xsd__string ctxid;
    int maxrep;
    xsd__string path;
    LONG64 pit;
    int recurse;
    int showdeleted;
    int getFolders;
    int getFiles;
    LONG64 compPit;
};

struct agtsvc__browseAtPitREP2 {
    LONG64 status;
    int hasmore;
    int __sizelist;
    struct agtsvc__folderListElREP2 *list;
};

struct agtsvc__listVersREQ2 {
    xsd__string serverspec;
    xsd__string ctxid;
    xsd__string path;
    int maxrep;
};

struct agtsvc__listVersREP2 {
    LONG64 status;
    int hasmore;
    int __sizelist;
    struct agtsvc__versionElREP2 *list;
};

struct agtsvc__getCategsREQ2 {
    xsd__string serverspec;
    xsd__string ctxid;
};

struct agtsvc__getCategsREP2 {
    LONG64 status;
    int hasmore;
    int __sizelist;
    struct agtsvc__categEl2 *list;
};

struct agtsvc__searchREQ2 {
    xsd__string serverspec;
    xsd__string ctxid;
    int maxrep;
    int timeout;
    int getFolders;
    int getFiles;
    int includesubfolders;
    LONG64 modifiedSince;
    LONG64 deltaModified;
    int ordeletedsince;
    struct agtsvc__strlist tabpaths;
    struct agtsvc__strlist tabpatts;
};

struct agtsvc__searchREP2 {
    LONG64 status;
    int hasmore;
    int __sizelist;
    struct agtsvc__folderListElREP2 *list;
};

struct agtsvc__agtbrowseREQ2 {
    xsd__string ctxid;
    xsd__string path;
    int mode;
};

struct agtsvc__agtbrowseREP2 {
    LONG64 status;
    int hasmore;
    int __sizelist;
    struct agtsvc__agtbrowseElREP2 *list;
};

struct agtsvc__restoreREQ2 {
    xsd__string serverspec;
    xsd__string ctxid;
    xsd__string login;
    xsd__string passwd;
    LONG64 pit;
    int restoreType;
    int recurse;
    int includeDeleted;
    xsd__string destpath;
    int rstopts;
    struct agtsvc__strlist inclpaths;
    struct agtsvc__strlist exclpaths;
    struct agtsvc__strlist patterns;
};

struct agtsvc__restoreREP2 {
    LONG64 status;
    LONG64 jobid;
};

struct agtsvc__RestoreStatusREP2 {
    int __sizetabFileRestoreStatus;
    struct agtsvc__FileRestoreStatusREP2 *tabFileRestoreStatus;
    LONG64 fileprgstot;
    LONG64 fileprgscur;
    struct agtsvc__FileRestoreStatusREP2 currentfile;
    LONG64 gblprgstot;
    LONG64 gblprgscur;
    LONG64 gblstsctx;
    LONG64 rststatus;
};

struct agtsvc__BMRRestoreREQ {
    xsd__string serverspec;
    xsd__string accessid;
    LONG64 pit;
};

struct agtsvc__BMRRestoreREP {
    LONG64 status;
    int __sizejobid;
    LONG64 *jobid;
};

struct agtsvc__restoreModule { xsd__string modulePath; };

// ---- status, connection and cross-client ----------------------------------

struct agtsvc__fscREQ2 {
    xsd__string ctxid;
    xsd__string req;
};

struct agtsvc__fscREP2 {
    LONG64 status;
    LONG64 authstatus;
    xsd__string rep;
};

struct agtsvc__clientStatsEx {
    xsd__string agentVersion;
    xsd__string osInformation;
    xsd__string serverVersion;
    xsd__string clientName;
    xsd__string serverName;
    long clientState;
    long serverStatus;
    LONG64 lastconsistencypoint;
    LONG64 lastcommitedpoint;
    long QoS;
    xsd__string compression;
    LONG64 lastclientconfig;
    LONG64 lastserverconfig;
    long cachemode;
    xsd__string cachelocation;
    long cachecurconf;
    long cachemaxsize;
    long cachecurvers;
    long cachecursize;
    LONG64 networklastconnection;
    xsd__string networkinterf;
    xsd__string networkgateway;
    xsd__string networkprotocol;
    long networkencryption;
    long networkclibwlimit;
    long networksrvbwlimit;
    long serverthroughputin;
    long serverthroughputout;
    xsd__string servercurfile;
    long servercurprogp10000;
    xsd__string serverlastfile;
    long processthroughput;
    xsd__string processcurfile;
    long processcurprogp10000;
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
    int retcod;
    int ok;
    int pathencoding;
};

struct agtsvc__cnxinfo {
    int ptclvers;
    long disconntime;
    xsd__string server_pkey;
    xsd__string agent_pkey;
};

struct agtsvc__crossid {
    int retcod;
    xsd__string clienc_crossid;
    int pathencoding;
};

struct agtsvc__crossclient {
    int flags;
    xsd__string adminname;
    xsd__string computername;
    xsd__string system;
};

struct agtsvc__crossclientlist {
    int retcod;
    int __sizecc;
    struct agtsvc__crossclient *cc;
};

// ---- operations -----------------------------------------------------------

int agtsvc__fastservicecall(struct agtsvc__fscreq *q, struct agtsvc__fscrep *rep);

int agtsvc__createRestoreCtxWAuth2(struct agtsvc__createctxWAuthREQ2 *q, struct agtsvc__createctxWAuthREP2 *rep);
int agtsvc__getProtectionStatus2(struct agtsvc__protectionStatusREQ2 *q, struct agtsvc__protectionStatusREP2 *rep);
int agtsvc__getValidRange2(struct agtsvc__validRangeREQ2 *q, struct agtsvc__validRangeREP2 *rep);
int agtsvc__browseAtPit2(struct agtsvc__browseAtPitREQ2 *q, struct agtsvc__browseAtPitREP2 *rep);
int agtsvc__listVersion2(struct agtsvc__listVersREQ2 *q, struct agtsvc__listVersREP2 *rep);
int agtsvc__getCategs2(struct agtsvc__getCategsREQ2 *q, struct agtsvc__getCategsREP2 *rep);
int agtsvc__search2(struct agtsvc__searchREQ2 *q, struct agtsvc__searchREP2 *rep);
int agtsvc__agtbrowse2(struct agtsvc__agtbrowseREQ2 *q, struct agtsvc__agtbrowseREP2 *rep);
int agtsvc__advrestore2(struct agtsvc__restoreREQ2 *q, struct agtsvc__restoreREP2 *rep);
int agtsvc__getRestoreStatus2(LONG64 restjobid, long stpctx, struct agtsvc__RestoreStatusREP2 *rep);
int agtsvc__abortRestore(LONG64 restjobid, short *done);
int agtsvc__BMRRestore(struct agtsvc__BMRRestoreREQ *q, struct agtsvc__BMRRestoreREP *rep);
int agtsvc__getRestoreModule(int v, struct agtsvc__restoreModule *rep);

int agtsvc__fastservicecall2(struct agtsvc__fscREQ2 *q, struct agtsvc__fscREP2 *rep);
int agtsvc__getClientStatsEx(int fullstats, struct agtsvc__clientStatsEx *rep);
int agtsvc__getFileTypes(xsd__string extension, struct agtsvc__StdFileTypeList *rep);
int agtsvc__dumpAggregator(xsd__string path, short *done);
int agtsvc__chkremote(xsd__string login, xsd__string passwd, struct agtsvc__remoteinfo *rep);
int agtsvc__chkconnvers(int flags, xsd__string serverspec, struct agtsvc__cnxinfo *rep);
int agtsvc__getcrossclient(xsd__string serverspec, xsd__string client_pkey, xsd__string srvenc_login, xsd__string srvenc_passwd, xsd__string adminname, struct agtsvc__crossid *rep);
int agtsvc__listcrossclients(xsd__string serverspec, xsd__string client_pkey, xsd__string srvenc_login, xsd__string srvenc_password, struct agtsvc__crossclientlist *rep);
