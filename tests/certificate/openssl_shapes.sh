#!/bin/sh
# Certificates, a CRL and requests of the shapes real issuers make, written
# by the openssl command: OUT-DIR DATA-DIR (where the test keys are).
set -e
out=$1
data=$2
cd "$out"
cp "$data/ec256.pem" ca.key
cp "$data/rsa2048.pem" leaf.key
openssl req -x509 -new -key ca.key -out ca.pem -subj "/C=CN/O=Shapes/CN=Shapes CA" -days 3650 \
    -addext "basicConstraints=critical,CA:TRUE" 2>/dev/null
san="DNS:host0.example"
i=1
while [ $i -lt 120 ]; do san="$san,DNS:host$i.example"; i=$((i + 1)); done
cat > leaf.ext <<EOT
subjectAltName=$san,IP:10.0.0.1,IP:2001:db8::1
authorityInfoAccess=OCSP;URI:http://ocsp.example/,caIssuers;URI:http://ca.example/ca.crt
certificatePolicies=2.23.140.1.2.1,1.3.6.1.4.1.311.21.8.1.2.3.4.5.6
extendedKeyUsage=serverAuth,clientAuth,OCSPSigning,timeStamping,1.2.3.4.5
1.3.6.1.4.1.311.21.8.1234567.7654321.1.2.3.4.5.6=DER:02:01:64
keyUsage=critical,digitalSignature,keyEncipherment
subjectKeyIdentifier=hash
authorityKeyIdentifier=keyid
basicConstraints=CA:FALSE
EOT
openssl req -new -key leaf.key -subj "/C=CN/O=Shapes/CN=leaf.example" -out leaf.csr 2>/dev/null
# A negative serial and a notAfter past 2050 (GeneralizedTime).
openssl x509 -req -in leaf.csr -CA ca.pem -CAkey ca.key -set_serial -4660 -days 12000 -extfile leaf.ext \
    -out leaf.pem 2>/dev/null
# Version 1, with a serial of 23 octets.
openssl x509 -req -in leaf.csr -CA ca.pem -CAkey ca.key \
    -set_serial 0x00FFEEDDCCBBAA99887766554433221100112233445566 -days 30 -out v1.pem 2>/dev/null
cat > req.cnf <<EOT
[req]
distinguished_name=dn
attributes=attrs
req_extensions=exts
prompt=no
[dn]
CN=Requester
O=Shapes
[attrs]
challengePassword=pass word
[exts]
subjectAltName=DNS:a.example,DNS:b.example,IP:10.1.2.3
keyUsage=critical,digitalSignature
1.3.6.1.4.1.311.21.8.1234567.7654321.1.2.3.4.5.6=DER:02:01:64
EOT
openssl req -new -key leaf.key -config req.cnf -out ext.csr
mkdir -p db
: > db/index.txt
echo 1000 > db/crlnumber
echo 01 > db/serial
cat > ca.cnf <<EOT
[ca]
default_ca=CA_default
[CA_default]
database=db/index.txt
crlnumber=db/crlnumber
serial=db/serial
new_certs_dir=db
default_md=sha256
default_crl_days=30
policy=pol
crl_extensions=crlext
[pol]
commonName=supplied
[crlext]
authorityKeyIdentifier=keyid
EOT
for i in 1 2 3; do
    openssl req -new -key leaf.key -subj "/CN=r$i" -out r$i.csr 2>/dev/null
    openssl ca -batch -config ca.cnf -cert ca.pem -keyfile ca.key -in r$i.csr -out r$i.pem -days 10 2>/dev/null
done
openssl ca -config ca.cnf -cert ca.pem -keyfile ca.key -revoke r1.pem -crl_reason keyCompromise 2>/dev/null
openssl ca -config ca.cnf -cert ca.pem -keyfile ca.key -revoke r2.pem -crl_compromise 20240102030405Z 2>/dev/null
openssl ca -config ca.cnf -cert ca.pem -keyfile ca.key -revoke r3.pem -crl_hold holdInstructionReject 2>/dev/null
openssl ca -config ca.cnf -cert ca.pem -keyfile ca.key -gencrl -out list.crl 2>/dev/null
for f in ca leaf v1 r1; do openssl x509 -in $f.pem -outform DER -out $f.der; done
openssl req -in ext.csr -outform DER -out ext.req.der
openssl crl -in list.crl -outform DER -out list.crl.der
