<?xml version="1.0" encoding="utf-8"?>
<xsl:stylesheet version="1.0" xmlns:xsl="http://www.w3.org/1999/XSL/Transform">
<xsl:output method="html" encoding="utf-8"/>
<xsl:template match="/">
<html>
<head><title>Hosts</title><link rel="stylesheet" href="/style.css"/></head>
<body>
<header><h1>Hosts</h1></header>
<main>
<table>
<tr><th>#</th><th>Address</th><th>Class</th><th>Denied</th></tr>
<xsl:for-each select="hosts/host">
<tr class="host"><td><xsl:value-of select="id"/></td><td><xsl:value-of select="ip"/></td><td><xsl:value-of select="usermode"/></td><td><xsl:value-of select="deny"/></td></tr>
</xsl:for-each>
</table>
</main>
</body>
</html>
</xsl:template>
</xsl:stylesheet>
