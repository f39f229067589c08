import json, subprocess, sys, time, re, urllib.request, urllib.parse, http.cookiejar, os, uuid
B=os.environ.get('MORVANE_SERVER', 'build/native/server/morvane-server')
h=subprocess.run([B,'--hash-password'],input=b'staff screenshot\n',capture_output=True).stdout.decode().strip()
open('conf','w').write('staff-password-hash = %s\n' % h)
srv=subprocess.Popen([B,'--plain-http','--listen','127.0.0.1:0','--data','data','--config','conf'],stdout=subprocess.PIPE)
line=b''
while b'listening' not in line: line=srv.stdout.readline()
base=re.search(rb'(http://[^ ]*)/',line).group(1).decode()
def doc(changed):
    d={"Morvane":"1.0.21.3","ComputerName":"LAPTOP-7","AzureADStatus":"","System":{"Manufacturer":"LENOVO","Model":"20XW"},
       "OS":"Microsoft Windows 11 Pro 10.0.22631","WindowsUpdates":"Checked: 202612150800 Installed:202612100800",
       "TimeZone":"W. Europe Standard Time","CurrentTime":{"Local":"2026-12-16 08:41:12","Remote":"2026-12-16 08:41:10"},"IsAdmin":"1","IsElevated":"0",
       "SchoolyearStatus":"running","SchoolyearReachable":"1","VirusScanner":{"Windows Defender ":{"enabled":"true","up-to-date":"true"}},"VPN":{},
       "IsVPNConnected":"0","NetworkConnection":{"Wi-Fi":{"ifIndex":"12","AddressFamily":"IPv4","Dhcp":"Enabled","ConnectionState":"Connected"}},"SSID":"eduroam"}
    d.update(changed); return json.dumps(d)
def upload(name, changed):
    b='----b'+uuid.uuid4().hex
    parts=[(name+'.address','student@example.nl'),(name+'.body','Schoolyear says it cannot connect.\r\n'),(name+'.json',doc(dict(changed,ComputerName=name)))]
    body=b''.join(('--%s\r\nContent-Disposition: form-data; name="files[]"; filename="%s"\r\nContent-Type: application/octet-stream\r\n\r\n' % (b,f)).encode()+d.encode()+b'\r\n' for f,d in parts)+('--%s--\r\n'%b).encode()
    r=urllib.request.Request(base+'/morvane/logfilesubmitter.php',data=body,headers={'Content-Type':'multipart/form-data; boundary='+b,'User-Agent':'Brevold;1.0.21.3;%s;084112'%name})
    urllib.request.urlopen(r).read()
kas={"VirusScanner":{"Kaspersky Endpoint Security ":{"enabled":"true","up-to-date":"true"}},"IsVPNConnected":"1","VPN":{"Name":"Kaspersky VPN","IPAddress":"[10.8.0.2]","Version":"21.3.10"},"SchoolyearReachable":"0"}
for i in range(1,13): upload('HALL2-%02d'%i, {"SchoolyearStatus":"stopped"} if i<=8 else {"TimeZone":"GMT Standard Time"})
upload('HALL2-13', kas); upload('LAPTOP-STD', {"SchoolyearStatus":"stopped","IsAdmin":"0"})
upload('SPARE-04', {"Location":"","SSID":"KVX"})
urllib.request.urlopen(urllib.request.Request(base+'/morvane/pondrel.php',data=b'date=2026-12-16&time=07:58:10&computername=SPARE-04&location=Library&user=jdoe&usertype=admin'))
jar=http.cookiejar.CookieJar()
class NoRedirect(urllib.request.HTTPRedirectHandler):
    def redirect_request(self,*a,**k): return None
op=urllib.request.build_opener(urllib.request.HTTPCookieProcessor(jar),NoRedirect)
form=op.open(base+'/staff/login').read().decode()
tok=re.search(r'name="csrf" value="([0-9a-f]+)"',form).group(1)
# Secure cookies over plain http: pass them by hand
ck=op.open(base+'/staff/login').headers['Set-Cookie'].split(';')[0]
tok=ck.split('=')[1]
try:
    op.open(urllib.request.Request(base+'/staff/login',data=('csrf=%s&password=staff+screenshot'%tok).encode(),headers={'Cookie':ck}))
except urllib.error.HTTPError as e:
    sess=e.headers['Set-Cookie'].split(';')[0]
def get(p): return urllib.request.urlopen(urllib.request.Request(base+p,headers={'Cookie':sess})).read().decode()
open('overview.html','w').write(get('/staff/overview'))
open('report.html','w').write(get('/staff/reports/13'))
srv.terminate(); srv.wait()
print('ok')
