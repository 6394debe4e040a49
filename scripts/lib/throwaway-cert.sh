# Sourced by the stages that sign: a self-signed code-signing certificate
# made for one run, as a PKCS#12 file with a password file, the way a
# release is given its real one.
#
#   make_throwaway_cert DIR   writes DIR/cert.pem, DIR/cert.p12 and
#                             DIR/password; exports USBE_SIGN_PKCS12 and
#                             USBE_SIGN_PASSWORD_FILE

make_throwaway_cert() {
  local dir=$1
  openssl rand -hex 16 >"$dir/password"
  openssl req -x509 -newkey rsa:3072 -sha256 -nodes -days 2 \
    -subj "/CN=USB-Einstellung test signing (throw-away)" \
    -addext "keyUsage=critical,digitalSignature" -addext "extendedKeyUsage=codeSigning" \
    -keyout "$dir/key.pem" -out "$dir/cert.pem" >"$dir/openssl.log" 2>&1 ||
    { cat "$dir/openssl.log" >&2; return 1; }
  openssl pkcs12 -export -inkey "$dir/key.pem" -in "$dir/cert.pem" -out "$dir/cert.p12" \
    -passout "file:$dir/password" >>"$dir/openssl.log" 2>&1 ||
    { cat "$dir/openssl.log" >&2; return 1; }
  rm -f "$dir/key.pem"
  export USBE_SIGN_PKCS12="$dir/cert.p12" USBE_SIGN_PASSWORD_FILE="$dir/password"
}
