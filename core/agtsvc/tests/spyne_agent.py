"""The agent service on another SOAP stack (spyne), which writes every child
qualified with the service's prefix. It listens on 127.0.0.1 at a port the
system chooses, writes that port on a line of its own, and serves until it
is killed. Each operation records what it received and answers as the
generated server's scripted service (testing/scripted_service.cpp) does;
the fast service call with the command "seen" answers the record of the
call before it."""

import sys
from wsgiref.simple_server import WSGIRequestHandler, make_server

from spyne import Application, ComplexModel, Long, ServiceBase, Unicode, rpc
from spyne.model.primitive import Integer16, Integer32
from spyne.protocol.soap import Soap11
from spyne.server.wsgi import WsgiApplication

NS = "urn:agtsvc"
Int = Integer32
Short = Integer16


def struct(name, *fields):
    return type(name, (ComplexModel,), {"__namespace__": NS, "_type_info": list(fields)})


def many(t):
    return t.customize(max_occurs="unbounded")


stdstr = struct("stdstr", ("str", Unicode))
strlist = struct("strlist", ("tabstr", many(stdstr)))
folderListElREP2 = struct("folderListElREP2", ("name", Unicode), ("mirrAt", Long), ("expiredAt", Long),
                          ("parent", Int), ("type", Int), ("size", Long), ("compstatus", Int), ("storage", Unicode))
versionElREP2 = struct("versionElREP2", ("mirrAt", Long), ("expiredAt", Long), ("parent", Int), ("type", Int),
                       ("size", Long), ("storage", Unicode))
categElPatt2 = struct("categElPatt2", ("pattern", Unicode))
categEl2 = struct("categEl2", ("name", Unicode), ("list", many(categElPatt2)))
agtbrowseElREP2 = struct("agtbrowseElREP2", ("isparent", Int), ("type", Int), ("path", Unicode))
FileRestoreStatusREP2 = struct("FileRestoreStatusREP2", ("dstpath", Unicode), ("zqtype", Short), ("size", Long),
                               ("rststatus", Long))
FileTypeDesc = struct("FileTypeDesc", ("extension", Unicode), ("description", Unicode))
crossclient = struct("crossclient", ("flags", Int), ("adminname", Unicode), ("computername", Unicode),
                     ("system", Unicode))

fscreq = struct("fscreq", ("req", Unicode))
fscREQ2 = struct("fscREQ2", ("ctxid", Unicode), ("req", Unicode))
createctxWAuthREQ2 = struct("createctxWAuthREQ2", *[(n, Unicode) for n in
                                                     ("enclogin", "encpasswd", "serverspec", "crossid", "enccrossacc")])
protectionStatusREQ2 = struct("protectionStatusREQ2", ("serverspec", Unicode), ("ctxid", Unicode))
validRangeREQ2 = struct("validRangeREQ2", ("serverspec", Unicode), ("ctxid", Unicode), ("path", Unicode))
browseAtPitREQ2 = struct("browseAtPitREQ2", ("serverspec", Unicode), ("ctxid", Unicode), ("maxrep", Int),
                         ("path", Unicode), ("pit", Long), ("recurse", Int), ("showdeleted", Int), ("getFolders", Int),
                         ("getFiles", Int), ("compPit", Long))
listVersREQ2 = struct("listVersREQ2", ("serverspec", Unicode), ("ctxid", Unicode), ("path", Unicode), ("maxrep", Int))
getCategsREQ2 = struct("getCategsREQ2", ("serverspec", Unicode), ("ctxid", Unicode))
searchREQ2 = struct("searchREQ2", ("serverspec", Unicode), ("ctxid", Unicode), ("maxrep", Int), ("timeout", Int),
                    ("getFolders", Int), ("getFiles", Int), ("includesubfolders", Int), ("modifiedSince", Long),
                    ("deltaModified", Long), ("ordeletedsince", Int), ("tabpaths", strlist), ("tabpatts", strlist))
agtbrowseREQ2 = struct("agtbrowseREQ2", ("ctxid", Unicode), ("path", Unicode), ("mode", Int))
restoreREQ2 = struct("restoreREQ2", ("serverspec", Unicode), ("ctxid", Unicode), ("login", Unicode),
                     ("passwd", Unicode), ("pit", Long), ("restoreType", Int), ("recurse", Int),
                     ("includeDeleted", Int), ("destpath", Unicode), ("rstopts", Int), ("inclpaths", strlist),
                     ("exclpaths", strlist), ("patterns", strlist))
BMRRestoreREQ = struct("BMRRestoreREQ", ("serverspec", Unicode), ("accessid", Unicode), ("pit", Long))

CLIENT_STATS = [("agentVersion", Unicode), ("osInformation", Unicode), ("serverVersion", Unicode),
                ("clientName", Unicode), ("serverName", Unicode), ("clientState", Long), ("serverStatus", Long),
                ("lastconsistencypoint", Long), ("lastcommitedpoint", Long), ("QoS", Long), ("compression", Unicode),
                ("lastclientconfig", Long), ("lastserverconfig", Long), ("cachemode", Long),
                ("cachelocation", Unicode), ("cachecurconf", Long), ("cachemaxsize", Long), ("cachecurvers", Long),
                ("cachecursize", Long), ("networklastconnection", Long), ("networkinterf", Unicode),
                ("networkgateway", Unicode), ("networkprotocol", Unicode), ("networkencryption", Long),
                ("networkclibwlimit", Long), ("networksrvbwlimit", Long), ("serverthroughputin", Long),
                ("serverthroughputout", Long), ("servercurfile", Unicode), ("servercurprogp10000", Long),
                ("serverlastfile", Unicode), ("processthroughput", Long), ("processcurfile", Unicode),
                ("processcurprogp10000", Long), ("processlastfile", Unicode)]

_seen = ["nothing yet"]


def S(v):
    return "null" if v is None else "'" + v + "'"


def L(l):
    return "[" + ",".join(S(e.str) for e in (l.tabstr or [])) + "]" if l is not None else "null"


def seen(*parts):
    _seen[0] = " ".join(str(p) for p in parts)


def answer(message, fields):
    """rpc options for a response element `message` holding `fields` as children."""
    types = tuple(t for _, t in fields)
    names = tuple(n for n, _ in fields)
    if len(fields) == 1:
        return dict(_returns=types[0], _out_variable_name=names[0], _out_message_name=message)
    return dict(_returns=types, _out_variable_names=names, _out_message_name=message)


class AgentService(ServiceBase):
    @rpc(fscreq, **answer("fscrep", [("rep", Unicode)]))
    def fastservicecall(ctx, q):
        if q is not None and q.req == "seen":
            return _seen[0]
        seen(S(q.req) if q is not None else "null")
        return "echo:" + q.req if q is not None and q.req is not None else None

    @rpc(createctxWAuthREQ2, **answer("createctxWAuthREP2", [("status", Long), ("capabilities", Long),
                                                            ("ctxid", Unicode), ("leasetime", Long),
                                                            ("pathencoding", Int)]))
    def createRestoreCtxWAuth2(ctx, q):
        seen(S(q.enclogin), S(q.encpasswd), S(q.serverspec), S(q.crossid), S(q.enccrossacc))
        return -1, 1 << 40, "ctx-1", 2**63 - 1, -2**31

    @rpc(protectionStatusREQ2, **answer("protectionStatusREP2", [("status", Long), ("lastSync", Long),
                                                                ("lastSess", Long)]))
    def getProtectionStatus2(ctx, q):
        seen(S(q.serverspec), S(q.ctxid))
        return 1, 1700000000000, -5

    @rpc(validRangeREQ2, **answer("validRangeREP2", [("status", Long), ("minPIT", Long), ("maxPIT", Long)]))
    def getValidRange2(ctx, q):
        seen(S(q.serverspec), S(q.ctxid), S(q.path))
        return 0, 10, 20

    @rpc(browseAtPitREQ2, **answer("browseAtPitREP2", [("status", Long), ("hasmore", Int),
                                                      ("list", many(folderListElREP2))]))
    def browseAtPit2(ctx, q):
        seen(S(q.serverspec), S(q.ctxid), q.maxrep, S(q.path), q.pit, q.recurse, q.showdeleted, q.getFolders,
             q.getFiles, q.compPit)
        return 0, q.maxrep, [folderListElREP2(name="n%d" % i, mirrAt=i * 10, expiredAt=i * 10 + 1, parent=i, type=2,
                                              size=1 << 33, compstatus=-i, storage=None if i % 2 else "st")
                             for i in range(q.maxrep)]

    @rpc(listVersREQ2, **answer("listVersREP2", [("status", Long), ("hasmore", Int), ("list", many(versionElREP2))]))
    def listVersion2(ctx, q):
        seen(S(q.serverspec), S(q.ctxid), S(q.path), q.maxrep)
        return 0, 0, [versionElREP2(mirrAt=100 + i, parent=i, storage="v%d" % i) for i in range(q.maxrep)]

    @rpc(getCategsREQ2, **answer("getCategsREP2", [("status", Long), ("hasmore", Int), ("list", many(categEl2))]))
    def getCategs2(ctx, q):
        seen(S(q.serverspec), S(q.ctxid))
        return 0, 0, [categEl2(name="empty"),
                      categEl2(name="docs", list=[categElPatt2(pattern=p) for p in ("*.doc", "*.odt", "*.txt")])]

    @rpc(searchREQ2, **answer("searchREP2", [("status", Long), ("hasmore", Int), ("list", many(folderListElREP2))]))
    def search2(ctx, q):
        seen(S(q.serverspec), S(q.ctxid), q.maxrep, q.timeout, q.getFolders, q.getFiles, q.includesubfolders,
             q.modifiedSince, q.deltaModified, q.ordeletedsince, L(q.tabpaths), L(q.tabpatts))
        return 0, 0, [folderListElREP2(name="found")]

    @rpc(agtbrowseREQ2, **answer("agtbrowseREP2", [("status", Long), ("hasmore", Int),
                                                  ("list", many(agtbrowseElREP2))]))
    def agtbrowse2(ctx, q):
        seen(S(q.ctxid), S(q.path), q.mode)
        return 0, 0, [agtbrowseElREP2(isparent=int(i == 0), path="/d%d" % i) for i in range(q.mode)]

    @rpc(restoreREQ2, **answer("restoreREP2", [("status", Long), ("jobid", Long)]))
    def advrestore2(ctx, q):
        seen(S(q.serverspec), S(q.ctxid), S(q.login), S(q.passwd), q.pit, q.restoreType, q.recurse,
             q.includeDeleted, S(q.destpath), q.rstopts, L(q.inclpaths), L(q.exclpaths), L(q.patterns))
        return 0, 77

    @rpc(Long, Long, **answer("RestoreStatusREP2", [
        ("tabFileRestoreStatus", many(FileRestoreStatusREP2)), ("fileprgstot", Long), ("fileprgscur", Long),
        ("currentfile", FileRestoreStatusREP2), ("gblprgstot", Long), ("gblprgscur", Long), ("gblstsctx", Long),
        ("rststatus", Long)]))
    def getRestoreStatus2(ctx, restjobid, stpctx):
        seen(restjobid, stpctx)
        tab = [FileRestoreStatusREP2(dstpath="/r%d" % i, zqtype=-i) for i in range(restjobid)]
        return tab, 5, 0, FileRestoreStatusREP2(dstpath="/cur", zqtype=2**15 - 1), 0, 0, 0, 8

    @rpc(Long, **answer("abortRestoreResponse", [("done", Short)]))
    def abortRestore(ctx, restjobid):
        seen(restjobid)
        return restjobid

    @rpc(BMRRestoreREQ, **answer("BMRRestoreREP", [("status", Long), ("jobid", many(Long))]))
    def BMRRestore(ctx, q):
        seen(S(q.serverspec), S(q.accessid), q.pit)
        return 0, [1000 + i for i in range(q.pit)]

    @rpc(Int, **answer("restoreModule", [("modulePath", Unicode)]))
    def getRestoreModule(ctx, v):
        seen(v)
        return "mod%d" % v

    @rpc(fscREQ2, **answer("fscREP2", [("status", Long), ("authstatus", Long), ("rep", Unicode)]))
    def fastservicecall2(ctx, q):
        seen(S(q.ctxid), S(q.req))
        return -2**63, 2**63 - 1, "r2 \U0001F600"

    @rpc(Int, **answer("clientStatsEx", CLIENT_STATS))
    def getClientStatsEx(ctx, fullstats):
        seen(fullstats)
        values = {"agentVersion": "7.1", "osInformation": "linux", "clientState": 3,
                  "lastcommitedpoint": 1 << 42, "cachemaxsize": 2**63 - 1, "networkinterf": "eth0",
                  "servercurprogp10000": -9, "processlastfile": "last"}
        return tuple(values.get(n) for n, _ in CLIENT_STATS)

    @rpc(Unicode, **answer("StdFileTypeList", [("ft", many(FileTypeDesc))]))
    def getFileTypes(ctx, extension):
        seen(S(extension))
        return [FileTypeDesc(extension=".doc", description="Word"), FileTypeDesc(extension=".x")]

    @rpc(Unicode, **answer("dumpAggregatorResponse", [("done", Short)]))
    def dumpAggregator(ctx, path):
        seen(S(path))
        return 4

    @rpc(Unicode, Unicode, **answer("remoteinfo", [("retcod", Int), ("ok", Int), ("pathencoding", Int)]))
    def chkremote(ctx, login, passwd):
        seen(S(login), S(passwd))
        return 1, 2, 3

    @rpc(Int, Unicode, **answer("cnxinfo", [("ptclvers", Int), ("disconntime", Long), ("server-pkey", Unicode),
                                           ("agent-pkey", Unicode)]))
    def chkconnvers(ctx, flags, serverspec):
        seen(flags, S(serverspec))
        return 5, -100, "spk", "apk"

    @rpc(Unicode, Unicode, Unicode, Unicode, Unicode,
         _in_variable_names={"client_pkey": "client-pkey", "srvenc_login": "srvenc-login",
                             "srvenc_passwd": "srvenc-passwd"},
         **answer("crossid", [("retcod", Int), ("clienc-crossid", Unicode), ("pathencoding", Int)]))
    def getcrossclient(ctx, serverspec, client_pkey, srvenc_login, srvenc_passwd, adminname):
        seen(S(serverspec), S(client_pkey), S(srvenc_login), S(srvenc_passwd), S(adminname))
        return 0, "x-1", 1

    @rpc(Unicode, Unicode, Unicode, Unicode,
         _in_variable_names={"client_pkey": "client-pkey", "srvenc_login": "srvenc-login",
                             "srvenc_password": "srvenc-password"},
         **answer("crossclientlist", [("retcod", Int), ("cc", many(crossclient))]))
    def listcrossclients(ctx, serverspec, client_pkey, srvenc_login, srvenc_password):
        seen(S(serverspec), S(client_pkey), S(srvenc_login), S(srvenc_password))
        return 0, [crossclient(flags=1, computername="mac1"), crossclient(flags=2, system="macOS")]


class QuietHandler(WSGIRequestHandler):
    def log_message(self, *args):
        pass


def main():
    app = Application([AgentService], tns=NS, in_protocol=Soap11(), out_protocol=Soap11())
    server = make_server("127.0.0.1", 0, WsgiApplication(app), handler_class=QuietHandler)
    print(server.server_port, flush=True)
    server.serve_forever()


if __name__ == "__main__":
    sys.exit(main())
