<?xml version="1.0" encoding="utf-8"?>
<xsl:stylesheet version="1.0" xmlns:xsl="http://www.w3.org/1999/XSL/Transform">
<xsl:output method="html" encoding="utf-8"/>
<xsl:template match="/">
<html>
<head><title>Users and hosts</title><link rel="stylesheet" href="/style.css"/></head>
<body>
<header><h1>Users and hosts</h1></header>
<main>
<h2>Hosts</h2>
<table>
<tr><th>#</th><th>Address</th><th>Class</th><th>Denied</th></tr>
<xsl:for-each select="access/hosts/host">
<tr class="host"><td><xsl:value-of select="id"/></td><td><xsl:value-of select="ip"/></td><td><xsl:value-of select="usermode"/></td><td><xsl:value-of select="deny"/></td></tr>
</xsl:for-each>
</table>
<h2>Users</h2>
<table>
<tr><th>#</th><th>User</th><th>Class</th></tr>
<xsl:for-each select="access/users/user">
<tr class="user"><td><xsl:value-of select="id"/></td><td><xsl:value-of select="username"/></td><td><xsl:value-of select="usermode"/></td></tr>
</xsl:for-each>
</table>
</main>
</body>
</html>
</xsl:template>
</xsl:stylesheet>
